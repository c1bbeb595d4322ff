// The usage screen.
#include "driver/usage.h"

#include <string_view>

#include "driver/console_lines.h"
#include "platform/console.h"

namespace quillon {

namespace {

// The first half of the screen, written in array order with one writeLine call per entry, so an
// empty string gives a blank line. The text for /A says "See Below", which relies on areaIdLines
// being written after this table.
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

// The second half: how the value of /A is built. The path follows the digits with no separator: in
// E0001D:\BBS\MSGBASE, E is the format letter, 0001 the board and D:\BBS\MSGBASE the path. Each
// doubled backslash here prints as one.
constexpr std::string_view areaIdLines[] = {
    "",
    "Message Area ID",
    "===============",
    "Hudson     : H<3 digit boardnum><path>   => H001D:\\BBS\\MSGBASE",
    "EzyCom     : E<4 digit boardnum><path>   => E0001D:\\BBS\\MSGBASE",
    "Squish     : S<path/base filename>       => SD:\\BBS\\MSGBASE\\GEHELP",
    "Fido       : F<path>                     => FD:\\BBS\\MSGBASE",
    "JAM        : J<path/base filename>       => JD:\\BBS\\MSGBASE\\GEHELP",
    "PKT        : P<path>                     => PD:\\BBS\\PKTIN",
    "RA 2.0x    : R<message area number>      => R1",
    "GEcho 1.02 : G<areatag>                  => GGECHO_HELP",
};

}  // namespace

// Both halves are written whatever the flag says; it only decides whether the prompt and the wait
// come between them.
void showUsage(bool pauseBetweenHalves) {
    for (std::string_view line : optionLines) writeLine(line);
    if (pauseBetweenHalves) {
        // Written without a line end, so the cursor stays behind the prompt during the wait. The
        // empty line written afterwards moves the second half to a fresh line.
        platform::writeConsoleText("Press [Any Key] to Continue", normalColour);
        platform::waitForKey();
        writeLine("");  // ends the prompt's line
    }
    for (std::string_view line : areaIdLines) writeLine(line);
}

}  // namespace quillon
