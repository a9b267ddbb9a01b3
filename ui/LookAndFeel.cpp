/*
 * Draws JUCE's stock widgets in the program's palette and fonts, and replaces the face wherever a
 * text has characters the usual face lacks. JUCE calls the methods while it measures and paints
 * widgets. They take colours partly from the ids applyColours has set and partly straight from the
 * palette, so after a palette change the ids stay old until applyColours runs again. Several
 * methods work in pairs, one measuring and one drawing (menu items, tooltips, the slider's radius
 * and its thumb), and share the same numbers. Change one side alone and text is cut off or pieces
 * no longer line up.
 */
#include "ui/LookAndFeel.h"

#include "platform/Native.h"

#include <cmath>

namespace
{
    // One radius for buttons, text editors, combo boxes, tooltips and the slider's thumb, so they
    // match when they stand side by side.
    constexpr float corner = 5.0f;
    // The width at which a tip's text wraps, not the width of the box: getTooltipBounds adds 16
    // px, so the widest box is 336.
    constexpr int tooltipMaxWidth = 320;

    bool isDisabled (const juce::Component& component)
    {
        return ! component.isEnabled();
    }

    // Used by getTooltipBounds to measure and by drawTooltip to paint, so both break the lines in
    // the same places. The font is chosen for the whole text, not for single characters.
    juce::TextLayout tooltipLayout (const juce::String& text, float maxWidth)
    {
        juce::AttributedString string;
        string.append (text, Theme::fontForText (Theme::font (12.0f), text), Theme::textPrimary);

        juce::TextLayout layout;
        layout.createLayout (string, maxWidth);
        return layout;
    }

    // Where an alert window keeps the message it was made with: JUCE lays the title and the
    // message out itself, in its fonts, and gives the look only the finished layout.
    const juce::Identifier alertMessageProperty ("quenoraAlertMessage");
} // namespace

Theme::LookAndFeel::LookAndFeel()
{
    // JUCE's own widgets ask for the default sans-serif face; they get the program's face too,
    // the one of the interface language.
    setDefaultSansSerifTypefaceName (Theme::faceName());

    if (auto typeface = Theme::faceTypeface())
        setDefaultSansSerifTypeface (typeface);
    applyColours();
}

Theme::LookAndFeel::~LookAndFeel() = default;

void Theme::LookAndFeel::applyColours()
{
    // This has to come first: setting the scheme makes LookAndFeel_V4 refill its widgets' colour
    // ids from the scheme, which would wipe out the setColour calls below. Ids not set below keep
    // the value the scheme gives them.
    setColourScheme ({ Theme::background,
                       Theme::panel,
                       Theme::panelElevated,
                       Theme::strokeSubtle,
                       Theme::textPrimary,
                       Theme::accent,
                       Theme::textPrimary,
                       Theme::panelElevated,
                       Theme::textPrimary });

    const auto white = juce::Colour (0xffffffff);
    const auto none = juce::Colour (0x00000000);

    setColour (juce::ResizableWindow::backgroundColourId, Theme::background);
    setColour (juce::DocumentWindow::textColourId, Theme::textPrimary);
    setColour (juce::ComboBox::backgroundColourId, Theme::panelElevated);
    setColour (juce::ComboBox::textColourId, Theme::textPrimary);
    setColour (juce::ComboBox::arrowColourId, Theme::textSecondary);
    setColour (juce::ComboBox::outlineColourId, none);
    // The cast picks the overload that takes alpha as 0 to 255; a plain int would be ambiguous
    // between that one and the float one. 0x80 is about half opaque.
    setColour (juce::ComboBox::focusedOutlineColourId, Theme::accent.withAlpha ((juce::uint8) 0x80));
    setColour (juce::PopupMenu::backgroundColourId, Theme::panelElevated);
    setColour (juce::PopupMenu::textColourId, Theme::textPrimary);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, Theme::accent);
    setColour (juce::PopupMenu::highlightedTextColourId, white);
    setColour (juce::PopupMenu::headerTextColourId, Theme::textTertiary);
    setColour (juce::TextEditor::backgroundColourId, Theme::panelElevated);
    setColour (juce::TextEditor::textColourId, Theme::textPrimary);
    setColour (juce::TextEditor::highlightColourId, Theme::accent.withAlpha ((juce::uint8) 0x66));
    setColour (juce::TextEditor::highlightedTextColourId, Theme::textPrimary);
    setColour (juce::CaretComponent::caretColourId, Theme::accent);
    setColour (juce::TextEditor::outlineColourId, none);
    setColour (juce::TextEditor::focusedOutlineColourId, none);
    setColour (juce::TextButton::buttonColourId, Theme::panelElevated);
    setColour (juce::TextButton::buttonOnColourId, Theme::accent);
    setColour (juce::TextButton::textColourOffId, Theme::textPrimary);
    setColour (juce::TextButton::textColourOnId, white);
    setColour (juce::ListBox::backgroundColourId, Theme::panel);
    setColour (juce::ListBox::outlineColourId, none);
    setColour (juce::ScrollBar::thumbColourId, Theme::textTertiary);
    setColour (juce::AlertWindow::backgroundColourId, Theme::panel);
    setColour (juce::AlertWindow::textColourId, Theme::textPrimary);
    setColour (juce::AlertWindow::outlineColourId, Theme::strokeSubtle);
    setColour (juce::TooltipWindow::backgroundColourId, Theme::panelElevated);
    setColour (juce::TooltipWindow::textColourId, Theme::textPrimary);
    setColour (juce::TooltipWindow::outlineColourId, Theme::strokeStrong);
}

void Theme::LookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar&, int x, int y, int width, int height, bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown)
{
    auto thumb = isScrollbarVertical ? juce::Rectangle<int> (x, thumbStartPosition, width, thumbSize)
                                     : juce::Rectangle<int> (thumbStartPosition, y, thumbSize, height);
    // The thumb is inset by 2 px on each side, so a bar 18 px wide shows a thumb of 14. The sizes
    // stop at 0: a thumb 3 px long becomes empty instead of -1 long.
    thumb = { thumb.getX() + 2, thumb.getY() + 2, std::max (0, thumb.getWidth() - 4), std::max (0, thumb.getHeight() - 4) };

    // Pressed is tested before hovered, since both hold while the thumb is dragged.
    g.setColour (Theme::textTertiary.withMultipliedAlpha (isMouseDown ? 1.0f : (isMouseOver ? 0.8f : 0.5f)));
    g.fillRoundedRectangle (thumb.toFloat(), 3.0f);
}

int Theme::LookAndFeel::getDefaultScrollbarWidth()
{
    return 18;
}

void Theme::LookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    auto colour = button.getToggleState() ? button.findColour (juce::TextButton::buttonOnColourId) : backgroundColour;

    if (shouldDrawButtonAsDown)
        colour = colour.brighter (0.15f);
    else if (shouldDrawButtonAsHighlighted)
        colour = colour.brighter (0.07f);

    // The fade comes last, so it applies to whatever colour the toggle, press and hover steps have
    // left, and multiplies that colour's own alpha instead of replacing it.
    if (isDisabled (button))
        colour = colour.withMultipliedAlpha (0.5f);

    g.setColour (colour);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) button.getWidth(), (float) button.getHeight(), corner);
}

juce::Typeface::Ptr Theme::LookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    // The face is asked for each time, not taken from the constructor: the application may
    // make its look-and-feel before it chooses the language.
    const auto face = Theme::faceName();

    // Only a font that names some other face takes this branch. JUCE's placeholder name for the
    // default sans-serif and the interface face's own name both go on to the code below.
    if (font.getTypefaceName() != juce::Font::getDefaultSansSerifFontName() && font.getTypefaceName() != face)
    {
        if (auto collected = Theme::collectedTypeface (font.getTypefaceName()))
            return collected;

        return juce::LookAndFeel_V4::getTypefaceForFont (font);
    }

    // A typeface object is preferred to a name, because it works even where the system does not
    // know the face by name.
    if (auto typeface = Theme::faceTypeface())
        return typeface;

    // Without such an object the face is looked up by name. The change is made on a copy, which
    // keeps the height and style of the font asked for.
    juce::Font named (font);
    named.setTypefaceName (face);
    return juce::Font::getDefaultTypefaceForFont (named);
}

juce::Font Theme::LookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return Theme::font (13.0f, true);
}

void Theme::LookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    g.setColour (editor.findColour (juce::TextEditor::backgroundColourId));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, corner);
}

// Left empty, so a text editor gets no outline with or without the focus; the base class would
// draw one.
void Theme::LookAndFeel::drawTextEditorOutline (juce::Graphics&, int, int, juce::TextEditor&)
{
}

// Menu items are measured and drawn with this font, so a change here moves both together. Touch
// mode has the larger text.
juce::Font Theme::LookAndFeel::getPopupMenuFont()
{
    return Theme::font (Theme::touchMode ? 17.0f : 13.0f);
}

void Theme::LookAndFeel::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight, int& idealWidth, int& idealHeight)
{
    // The base class fills in both sizes first; the width below is reckoned from the height it
    // returns.
    LookAndFeel_V4::getIdealPopupMenuItemSize (text, isSeparator, standardMenuItemHeight, idealWidth, idealHeight);

    if (! isSeparator)
    {
        // The width as JUCE reckons it, with the text in the face it is drawn in.
        auto font = getPopupMenuFont();

        // The same limit the base class puts on the font. With a standard height of 13 the font
        // may be 10 px at most.
        if (standardMenuItemHeight > 0 && font.getHeight() > (float) standardMenuItemHeight / 1.3f)
            font.setHeight ((float) standardMenuItemHeight / 1.3f);

        // The base class measured the text in the menu's face, which is wrong when another face
        // draws it. Twice the height is JUCE's allowance for the tick column and the margins: a 13
        // px font gives a height of 17, so 34 px are added.
        if (const auto textFont = Theme::fontForText (font, text); textFont != font)
            idealWidth = textFont.getStringWidth (text) + idealHeight * 2;
    }

    // This stays after the width step. A 17 px font gives a height of 22 and so 44 px of
    // allowance; with the height already raised to 38, items in another face would get 76 and come
    // out wider than the rest.
    if (! isSeparator && Theme::touchMode)
        idealHeight = std::max (idealHeight, 38);
}

void Theme::LookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text, const juce::String& shortcutKeyText, const juce::Drawable* icon, const juce::Colour* textColour)
{
    auto font = getPopupMenuFont();
    // JUCE's own limit, a font no taller than the row divided by 1.3. A row of 24 px leaves 22
    // after the reduction and allows about 16.9. The value also sets the width of the tick column
    // below.
    const auto maxFontHeight = (float) area.reduced (1).getHeight() / 1.3f;

    if (font.getHeight() > maxFontHeight)
        font.setHeight (maxFontHeight);

    const auto textFont = isSeparator ? font : Theme::fontForText (font, text);

    // An unchanged font means the menu's face can show the text, and the base class draws the
    // whole item.
    if (textFont == font)
    {
        LookAndFeel_V4::drawPopupMenuItem (g, area, isSeparator, isActive, isHighlighted, isTicked, hasSubMenu, text, shortcutKeyText, icon, textColour);
        return;
    }

    // Everything but the text as JUCE draws it; the text in its own face, in the place and
    // colour JUCE gives it.
    LookAndFeel_V4::drawPopupMenuItem (g, area, isSeparator, isActive, isHighlighted, isTicked, hasSubMenu, {}, shortcutKeyText, icon, textColour);

    // These steps repeat the base class's arithmetic and must stay in step with it, or the text
    // shifts against its neighbours. For an item of 200 by 24: 1 px off each side, 5 px more left
    // and right, then a tick column of 17, so the text starts at x = 23.
    auto r = area.reduced (1);
    r.reduce (std::min (5, area.getWidth() / 20), 0);
    r.removeFromLeft (juce::roundToInt (maxFontHeight));

    // A tick fits in the column already removed; only an icon pushes the text further in.
    if (icon != nullptr)
        r.removeFromLeft (juce::roundToInt (maxFontHeight * 0.5f));

    // Room for the submenu arrow, measured from the unreduced menu font as the base class does.
    if (hasSubMenu)
        r.removeFromRight ((int) (0.6f * getPopupMenuFont().getAscent()));

    r.removeFromRight (3);

    // A highlighted item that is inactive keeps the ordinary colour at half strength, so it
    // doesn't look selectable.
    if (isHighlighted && isActive)
        g.setColour (findColour (juce::PopupMenu::highlightedTextColourId));
    else
        g.setColour ((textColour != nullptr ? *textColour : findColour (juce::PopupMenu::textColourId)).withMultipliedAlpha (isActive ? 1.0f : 0.5f));

    g.setFont (textFont);
    g.drawFittedText (text, r, juce::Justification::centredLeft, 1);
}

void Theme::LookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    auto background = box.findColour (juce::ComboBox::backgroundColourId);

    if (isDisabled (box))
        background = background.withMultipliedAlpha (0.5f);

    g.setColour (background);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, corner);

    // False asks for focus on the box itself, not on one of its children.
    if (box.hasKeyboardFocus (false))
    {
        g.setColour (box.findColour (juce::ComboBox::focusedOutlineColourId));
        // The half pixel inset puts the 1 px line on whole pixels and inside the bounds, so it is
        // neither blurred nor clipped.
        g.drawRoundedRectangle (0.5f, 0.5f, std::max (0.0f, (float) width - 1.0f), std::max (0.0f, (float) height - 1.0f), corner, 1.0f);
    }

    const auto arrowWidth = std::min (width, 18);
    const auto arrowArea = juce::Rectangle<int> (width - arrowWidth - 2, 0, arrowWidth, height).toFloat();
    Native::drawSymbol (g, "chevron.up.chevron.down", arrowArea, 8.0f, Theme::textSecondary, true);
}

juce::Font Theme::LookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return Theme::font (13.0f);
}

void Theme::LookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The 20 px left free on the right belong to the symbol drawComboBox paints there.
    label.setBounds (1, 0, box.getWidth() - 20, box.getHeight());

    const auto font = getComboBoxFont (box);

    // The font and the border are written only when they differ, so positioning the text again
    // causes no needless change. The label keeps this plain font; a face for unusual characters is
    // chosen later, in getLabelFont.
    if (label.getFont() != font)
        label.setFont (font);

    const juce::BorderSize<int> border (0, 6, 0, 0);

    if (label.getBorderSize() != border)
        label.setBorderSize (border);
}

void Theme::LookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float minSliderPos, float maxSliderPos, const juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // Every other slider style goes to JUCE unchanged.
    if (style != juce::Slider::LinearHorizontal)
    {
        LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }

    const auto cy = (float) y + (float) height * 0.5f;

    g.setColour (slider.findColour (juce::Slider::backgroundColourId));
    g.fillRoundedRectangle ((float) x, cy - 2.0f, (float) width, 4.0f, 2.0f);

    g.setColour (slider.findColour (juce::Slider::trackColourId));
    // The filled part runs from the left end to the thumb: with x = 9 and the thumb at 100 it is
    // 91 px long. A position left of x gives a width of 0, not a negative one.
    g.fillRoundedRectangle (std::min (sliderPos, (float) x), cy - 2.0f, std::max (0.0f, sliderPos - (float) x), 4.0f, 2.0f);

    g.setColour (slider.findColour (juce::Slider::thumbColourId));
    g.fillRoundedRectangle (sliderPos - 9.0f, cy - 9.0f, 18.0f, 18.0f, corner);
}

int Theme::LookAndFeel::getSliderThumbRadius (juce::Slider&)
{
    // Half of the 18 px thumb drawn above. JUCE shortens the slider's travel by this much at each
    // end, so the thumb stays inside the component at both limits; the two must change together.
    return 9;
}

juce::Rectangle<int> Theme::LookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos, juce::Rectangle<int> parentArea)
{
    const auto layout = tooltipLayout (tipText, (float) tooltipMaxWidth);
    // Rounded up because drawTooltip lays the text out again in exactly this width. Rounding down
    // could push the last word onto a line the box has no room for.
    const auto textWidth = (int) std::ceil (layout.getWidth());
    const auto textHeight = (int) std::ceil (layout.getHeight());

    // The tip opens away from the nearer screen edges, so the pointer never covers it.
    const auto x = screenPos.x > parentArea.getX() + parentArea.getWidth() / 2 ? screenPos.x - textWidth - 28 : screenPos.x + 12;
    // In a 1920 by 1080 area with the pointer at (1000, 600) and a text of 100 by 14, the box
    // starts at (872, 568) and measures 116 by 26. It ends 12 px left of the pointer and 6 px
    // above it.
    const auto y = screenPos.y > parentArea.getY() + parentArea.getHeight() / 2 ? screenPos.y - textHeight - 18 : screenPos.y + 18;

    // The extra 16 and 12 are the margins drawTooltip takes off again. The last call moves a box
    // that would stick out back into the area.
    return juce::Rectangle<int> (x, y, textWidth + 16, textHeight + 12).constrainedWithin (parentArea);
}

void Theme::LookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.setColour (Theme::panelElevated);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, corner);

    g.setColour (Theme::strokeStrong);
    g.drawRoundedRectangle (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f, corner, 1.0f);

    // Margins of 8 at the sides and 6 above and below, the counterpart of the 16 and 12 in
    // getTooltipBounds.
    const auto textArea = juce::Rectangle<int> (8, 6, std::max (0, width - 16), std::max (0, height - 12)).toFloat();
    tooltipLayout (text, textArea.getWidth()).draw (g, textArea);
}

juce::Font Theme::LookAndFeel::getLabelFont (juce::Label& label)
{
    // Chosen each time the label is drawn, from the text it has then; the label's own font setting
    // is not touched.
    return Theme::fontForText (label.getFont(), label.getText());
}

juce::AlertWindow* Theme::LookAndFeel::createAlertWindow (const juce::String& title, const juce::String& message, const juce::String& button1, const juce::String& button2, const juce::String& button3, juce::MessageBoxIconType iconType, int numButtons, juce::Component* associatedComponent)
{
    auto* alert = LookAndFeel_V4::createAlertWindow (title, message, button1, button2, button3, iconType, numButtons, associatedComponent);

    // Stored on the window itself, so it lives as long as the window and drawAlertBox can read it
    // there.
    if (alert != nullptr)
        alert->getProperties().set (alertMessageProperty, message);

    return alert;
}

void Theme::LookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea, juce::TextLayout& textLayout)
{
    const auto title = alert.getName();
    const auto message = alert.getProperties()[alertMessageProperty].toString();
    const auto titleFont = getAlertWindowTitleFont();
    const auto messageFont = getAlertWindowMessageFont();
    const auto titleFace = Theme::fontForText (titleFont, title);
    const auto messageFace = Theme::fontForText (messageFont, message);

    // When the usual fonts can show both parts, the layout JUCE passed in is right and is used as
    // it is.
    if (titleFace == titleFont && messageFace == messageFont)
        return LookAndFeel_V4::drawAlertBox (g, alert, textArea, textLayout);

    // Laid out again as JUCE lays it out, with each part in a face that has its characters.
    juce::AttributedString text;
    text.append (title, titleFace);

    // The blank line belongs to the message, so an alert with only a title gets no empty lines
    // below it.
    if (message.isNotEmpty())
        text.append ("\n\n" + message, messageFace);

    text.setColour (alert.findColour (juce::AlertWindow::textColourId));
    text.setJustification (juce::Justification::centred);

    juce::TextLayout ownFaces;
    // The width is that of the text area JUCE has already fixed, so the window keeps its size and
    // only the line breaks may differ.
    ownFaces.createLayoutWithBalancedLineLengths (text, (float) textArea.getWidth());
    LookAndFeel_V4::drawAlertBox (g, alert, textArea, ownFaces);
}
