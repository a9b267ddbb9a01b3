// The framework's VST3 wrapper, with the plugin's name and code taken from PluginIdentity.h.
#include "PluginIdentity.h"

#include <juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp>

#include "HostRunLoop.h"

namespace
{
    // The view an editor's host context speaks for is a private member of a class private to
    // the wrapper: an explicit instantiation may name it, and hands its member pointer out.
    struct HostContextViewTag
    {
        friend constexpr auto hostContextViewMember (HostContextViewTag);
    };

    template <typename Tag, auto member>
    struct HandMemberOut
    {
        friend constexpr auto hostContextViewMember (Tag) { return member; }
    };

    template struct HandMemberOut<HostContextViewTag, &juce::JuceVST3EditController::EditorHostContext::view>;

    template <typename Context, typename View>
    View* viewOfHostContext (juce::AudioProcessorEditorHostContext* context, View* Context::*member)
    {
        auto* own = dynamic_cast<Context*> (context);
        return own != nullptr ? own->*member : nullptr;
    }

    /** The frame the host gave a view (protected in the SDK's view). */
    struct FrameOfView : Steinberg::CPluginView
    {
        static Steinberg::IPlugFrame* of (Steinberg::IPlugView& view)
        {
            return static_cast<Steinberg::CPluginView&> (view).*(&FrameOfView::plugFrame);
        }
    };

    class ReadableHandler final : public Steinberg::Linux::IEventHandler
    {
    public:
        explicit ReadableHandler (void (*callbackIn)())
            : callback (callbackIn)
        {
        }

        void PLUGIN_API onFDIsSet (Steinberg::Linux::FileDescriptor) override { callback(); }

        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override
        {
            if (Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::Linux::IEventHandler::iid)
                || Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::FUnknown::iid))
            {
                *obj = this;
                return Steinberg::kResultTrue;
            }

            *obj = nullptr;
            return Steinberg::kNoInterface;
        }

        // Lives as long as the module: the host may keep it registered.
        Steinberg::uint32 PLUGIN_API addRef() override { return 1000; }
        Steinberg::uint32 PLUGIN_API release() override { return 1000; }

    private:
        void (*callback)();
    };
} // namespace

std::uintptr_t HostRunLoop::watch (juce::AudioProcessorEditor& editor, int fd, void (*callback)())
{
    auto* view = viewOfHostContext (editor.getHostContext(), hostContextViewMember (HostContextViewTag{}));

    if (view == nullptr)
        return 0;

    auto* frame = FrameOfView::of (*view);
    Steinberg::Linux::IRunLoop* loop = nullptr;

    if (frame == nullptr || frame->queryInterface (Steinberg::Linux::IRunLoop::iid, (void**) &loop) != Steinberg::kResultTrue || loop == nullptr)
        return 0;

    auto* handler = new ReadableHandler (callback);

    if (loop->registerEventHandler (handler, fd) != Steinberg::kResultTrue)
    {
        delete handler;
        return 0;
    }

    return reinterpret_cast<std::uintptr_t> (loop);
}
