#pragma once

#include "controller/HostController.h"
#include "ui/LockOverlay.h"
#include "ui/LookAndFeel.h"
#include "ui/SymbolButton.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

/** The window of a running plugin's own editor (or the generic parameter editor), floating above
    the other windows, under the plugin control strip. The controller makes and owns it (through
    install); closing it only hides it. Message thread only.
*/
class PluginEditorWindow : public juce::DocumentWindow, public HostController::EditorWindow
{
public:
    using SidechainControl = HostController::SidechainControl;
    using MidiControl = HostController::MidiControl;
    using BypassControl = HostController::BypassControl;

    class TouchFrame;

    PluginEditorWindow (juce::AudioPluginInstance& plugin, const juce::String& title, SidechainControl sidechain, SidechainControl tempo, MidiControl midi, BypassControl bypass);
    ~PluginEditorWindow() override;

    /** Hides this window, or with Alt (or Shift) held every plugin window. */
    void closeButtonPressed() override;

    void applyTouchMode() override;

    /** Re-reads the control strip; the window follows a change of its height. */
    void refreshSidechain();

    // HostController::EditorWindow
    juce::AudioPluginInstance* editorInstance() const override { return &plugin; }
    bool isEditorVisible() const override { return isOnDesktop() && isVisible(); }
    juce::Rectangle<int> editorBounds() const override { return getBounds(); }
    void setEditorBounds (juce::Rectangle<int> bounds) override { setBounds (bounds); }
    void refreshHeader() override { refreshSidechain(); }
    void bringToFront() override;

    /** Makes the controller open its plugin windows as this class, and keeps its switches (touch
        mode, the strip shown) where the windows read them. */
    static void install (HostController& controller);

    /** Every window, in creation order. */
    static std::vector<PluginEditorWindow*> allWindows;

    /** What the strip's context menu runs; empty until the application sets them. */
    static std::function<void()> hideMidiRequest, showMidiRequest;

    /** The control strip shows its controls. */
    static bool midiControlVisible;

    juce::AudioPluginInstance& plugin;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<TouchFrame> frame;

    /** The editor the window shows is the framework's generic one. */
    bool showsGenericEditor = false;

private:
    void followFrame();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEditorWindow)
};

/** The window's content: the control strip (Bypass, Sidechain, Tempo, MIDI, Learn; in touch mode
    also the title and minimise and close buttons) above the editor. */
class PluginEditorWindow::TouchFrame : public juce::Component, public juce::ComponentListener, public juce::ChangeListener
{
public:
    /** The look of the strip's text buttons: 12 px bold whatever their height. */
    class BarLook : public Theme::LookAndFeel
    {
    public:
        juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    };

    TouchFrame (PluginEditorWindow& owner, juce::Component& editor, const juce::String& title, SidechainControl sidechain, SidechainControl tempo, MidiControl midi, BypassControl bypass);
    ~TouchFrame() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;

    /** Re-reads every control and sizes the frame. */
    void refreshHeader();

    int minimumWidth() const;
    int wantedButtonsTotal() const;

    bool bypassShown() const;
    bool sidechainShown() const;
    bool tempoShown() const;
    bool midiShown() const;
    bool learnShown() const;

    /** The width a shown button wants for its current text. */
    static int wantedWidth (const juce::TextButton& button);

    PluginEditorWindow& owner;
    juce::Component& editor;
    juce::String title;
    SidechainControl sidechain, tempo;
    MidiControl midi;
    BypassControl bypass;
    juce::Label sidechainLabel, tempoLabel;
    BarLook look;
    juce::TextButton sidechainButton, tempoButton, midiButton, learnButton, bypassButton;
    LockOverlay lockOverlay;
    SymbolButton minimiseButton, closeButton;
    juce::ComponentDragger dragger;
    bool dragging = false;
    int headerHeight = 0;
    int titleRight = 0;

private:
    /** The editor shows exactly while the controls are not locked. */
    void followLock();

    std::vector<juce::TextButton*> shownButtons() const;
    juce::Point<int> wantedSize() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TouchFrame)
};
