#include "app/CrashGuard.h"

#include "base/AppData.h"
#include "platform/ProcessSpawn.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    // The program counts as running while its process exists and is no zombie: a program that
    // died stays a zombie until its parent reaps it, and a parent that never does (one stopped,
    // or one that does not wait for its children) must not keep the program from coming back.
    // The state is the field after the name in /proc/PID/stat; the name may hold blanks and
    // parentheses, so it is found after the last ") ".
    //
    // A marker counts for the program whose process id it holds: a program launched again
    // within the second its predecessor's guard sleeps must neither take away nor stand in for
    // the marks that guard is about to read.
    //
    // The history keeps a restart only while it is less than 120 s old. A line that is not a
    // time, or a time still to come (a clock set back, a damaged file), is no recent restart:
    // it is dropped rather than counted towards the loop for as long as it stays "recent".
    constexpr const char* scriptBeforeReopen = R"sh(PID="$1"; CLEAN="$2"; RUNNING="$3"; STATE="$4"; APP="$5"
trap '' HUP
running() { kill -0 "$PID" 2>/dev/null && { read -r S < "/proc/$PID/stat"; } 2>/dev/null && S=${S##*) } && [ "${S%% *}" != Z ]; }
names() { [ "$(cat "$1" 2>/dev/null)" = "$PID" ]; }
while running; do sleep 1; done
names "$CLEAN" && exit 0
MODE=stopped; names "$RUNNING" && MODE=running
NOW=$(date +%s)
[ -f "$STATE" ] && awk -v now="$NOW" '$1 ~ /^[0-9]+$/ && now - $1 >= 0 && now - $1 < 120' "$STATE" > "$STATE.tmp" && mv "$STATE.tmp" "$STATE"
RECENT=0; [ -f "$STATE" ] && RECENT=$(wc -l < "$STATE" | tr -d ' ')
echo "$NOW" >> "$STATE"
[ "$RECENT" -ge 3 ] && MODE=loop
sleep 2
)sh";
} // namespace

CrashGuard::Target CrashGuard::thisProgram()
{
    // The link the system keeps for this process: the file name the program was started by
    // may be relative or found through PATH.
    return { ::getpid(), juce::File::getSpecialLocation (juce::File::hostApplicationPath) };
}

CrashGuard::CrashGuard (Target targetToWatch)
    : target (std::move (targetToWatch))
{
}

CrashGuard::~CrashGuard() = default;

bool CrashGuard::start()
{
    if (guard > 0)
    {
        // Until it is reaped the old guard's process id cannot pass to another process, so the
        // signal reaches the guard or a zombie of it, nothing else.
        int status = 0;

        if (::waitpid (guard, &status, WNOHANG) == 0)
        {
            ::kill (guard, SIGKILL);
            ProcessSpawn::reapWhenEnded (guard);
        }

        guard = 0;
    }

    // Marks of an earlier run of this process id, or of a version that left them empty. Marks
    // naming another process stay for that process's guard, which may not have read them yet.
    for (const auto& marker : { cleanExitFile(), engineRunningFile() })
    {
        const auto named = marker.loadFileAsString().trim();

        if (named.isEmpty() || named == juce::String ((int) target.process))
            marker.deleteFile();
    }

    // The guard keeps its history there: without the folder it could not tell a crash loop.
    AppData::folder().createDirectory();

    ProcessSpawn::Request request;
    request.arguments = { "/bin/sh",
                          "-c",
                          script(),
                          processName,
                          juce::String ((int) target.process),
                          cleanExitFile().getFullPathName(),
                          engineRunningFile().getFullPathName(),
                          restartsFile().getFullPathName(),
                          target.executable.getFullPathName() };

    const auto child = ProcessSpawn::start (request);
    guard = child > 0 ? child : 0;
    return guard > 0;
}

void CrashGuard::setEngineRunning (bool running) const
{
    const auto file = engineRunningFile();
    const auto marked = namesProcess (file, target.process);

    if (running && ! marked)
        leaveMarker (file, target.process);
    else if (! running && marked)
        file.deleteFile();
}

void CrashGuard::markCleanExit()
{
    if (leaveMarker (cleanExitFile(), target.process))
        return;

    // A data folder that cannot be written (read-only, full) cannot tell the guard: ended here,
    // the guard reopens nothing.
    if (guard > 0)
    {
        ::kill (guard, SIGKILL);
        ProcessSpawn::reapWhenEnded (guard);
        guard = 0;
    }
}

bool CrashGuard::leaveMarker (const juce::File& marker, pid_t process)
{
    return marker.replaceWithText (juce::String ((int) process) + "\n", false, false, "\n") && namesProcess (marker, process);
}

bool CrashGuard::namesProcess (const juce::File& marker, pid_t process)
{
    return marker.existsAsFile() && marker.loadFileAsString().trim() == juce::String ((int) process);
}

juce::File CrashGuard::cleanExitFile()
{
    return AppData::folder().getChildFile (cleanExitName);
}

juce::File CrashGuard::engineRunningFile()
{
    return AppData::folder().getChildFile (engineRunningName);
}

juce::File CrashGuard::restartsFile()
{
    return AppData::folder().getChildFile (restartsName);
}

juce::String CrashGuard::script()
{
    return juce::String (scriptBeforeReopen) + "exec \"$APP\" \"" + restartOption + "$MODE\"\n";
}

juce::String CrashGuard::restartMode (const juce::String& commandLine)
{
    return commandLine.fromFirstOccurrenceOf (restartOption, false, false).upToFirstOccurrenceOf (" ", false, false);
}
