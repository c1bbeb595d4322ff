// The usage screen.
#include "driver/usage.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "driver/console_lines.h"
#include "platform/console.h"

namespace quillon {

namespace {

// Prints the help screen in two halves: the fixed option list, then the ways to write a message
// area ID. The second half is partly built at run time, since showUsage puts the lines that the
// registry's formats supply between a fixed heading and the fixed lookup lines. Between the halves
// it can stop for a key press.
constexpr std::string_view optionLines[] = {
    "",
    "SYNTAX: QUILLON <options>",
    "",
    "<options>",
    "=========",
    "/E                       - Erase file after it has been posted",
    "/B<block name>           - Area Block to Use in Config File",
    "/R<textfile>             - Read Text from File",
    "/R-                      - Read Text from Standard Input",
    "/O<origin address>       - Origin Address of Message",
    "/D<destination address>  - Destination Address of Message",
    "/F<From>                 - From (Spaces converted to underscores",
    "/T<To>                   - To (Spaces converted to underscores)",
    "/S<subject>              - Subject (Spaces converted to underscores)",
    "/N<areatag>              - AreaTag (PKT posts ONLY)",
    "/Y<N|E|L>                - Message Type (Net/Echo/Local)",
    "/M<P|C|R|A|K|E>          - Message Bits (Priv/Crash/FREQ/Fattch/Kill/ReqRct)",
    "/A<message area id>      - Message Area ID - See Below",
    "/C<config file>          - Read this Config File first",
    "/I<origin line>          - Origin Line (Spaces converted to underscores)",
    "/Q                       - Quiet: only failure lines, on standard error",
    "/K<log file>             - Append every status line to this log file",
    "/Z, /Z-                  - Add or Leave Out a TZUTC Line (Offset from UTC)",
    "/X<set>                  - Character Set: CP437, UTF-8 or UTF-8:CP437",
    "/L<file>                 - Add the Tag of Echomail Posts to File",
    "/W<kilobytes>            - Split Texts Larger than This into Parts",
    "--help, -h, /?           - This screen;  --version - Name and version",
    "",
};

// Kept apart from the option list because the pause falls between the two.
constexpr std::string_view areaIdHeading[] = {
    "",
    "Message Area ID",
    "===============",
};

// The letters that look an area up in another program's area file (run.cc).
constexpr std::string_view lookupLines[] = {
    "RA 2.0x    : R<message area number>      => R1",
    "GEcho 1.02 : G<areatag>                  => GGECHO_HELP",
};

// Collects pointers and sorts those, so the const registry keeps its own order and no entry is
// copied.
void writeFormatLines(const FormatRegistry& registry) {
    std::vector<const FormatEntry*> formats;
    for (const FormatEntry& entry : registry.entries()) {
        // A format with an empty usage line is left out of the screen, not printed as a blank
        // line.
        if (!entry.usageLine.empty()) formats.push_back(&entry);
    }
    // Stable, so formats with the same usagePlace stay in registry order: places 2, 1, 2 print as
    // the second entry, the first, then the third.
    std::stable_sort(
        formats.begin(), formats.end(),
        [](const FormatEntry* a, const FormatEntry* b) { return a->usagePlace < b->usagePlace; });
    for (const FormatEntry* format : formats) writeLine(format->usageLine);
}

}  // namespace

void showUsage(bool pauseBetweenHalves, const FormatRegistry& registry) {
    for (std::string_view line : optionLines) writeLine(line);
    // Without the pause both halves run on in one go and no key is waited for, so the call does
    // not block on the keyboard.
    if (pauseBetweenHalves) {
        // Written as bare text instead of through writeLine, so the line is still open while the
        // key is awaited.
        platform::writeConsoleText("Press [Any Key] to Continue", normalColour);
        platform::waitForKey();
        writeLine("");  // ends the prompt's line
    }
    for (std::string_view line : areaIdHeading) writeLine(line);
    writeFormatLines(registry);
    for (std::string_view line : lookupLines) writeLine(line);
}

}  // namespace quillon
