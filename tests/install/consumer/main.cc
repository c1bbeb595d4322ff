// Counts the messages of an area through the installed headers and library.
#include <iostream>

#include "formats/register_all.h"
#include "msgbase/area_handle.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    quillon::FormatRegistry registry;
    if (quillon::registerAllFormats(registry) != quillon::ErrorCode::none) return 3;
    quillon::AreaHandle handle;
    if (!quillon::openArea(handle, registry, argv[1])) return 1;
    int count = 0;
    for (handle.get().seekFirst(1); handle.get().seekFound(); handle.get().seekNext()) ++count;
    quillon::closeArea(handle);
    std::cout << count << "\n";
    return 0;
}
