// Lists an area: number, sender, recipient, subject and the first line of every message.
//     example_list_area J/bases/echo
#include <iostream>

#include <quillon/quillon.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: example_list_area AREA-ID\n";
        return 2;
    }
    auto area = quillon::Area::open(argv[1], quillon::Area::readOnly);
    if (!area) {
        std::cerr << argv[1] << ": " << area.error().message() << "\n";
        return 1;
    }
    for (const quillon::Message& m : area->messages()) {
        const auto lines = m.lines();
        std::cout << m.number << " " << quillon::cp437ToUtf8Text(m.from) << " -> "
                  << quillon::cp437ToUtf8Text(m.to) << ": "
                  << quillon::cp437ToUtf8Text(m.subject) << " | "
                  << (lines.empty() ? "" : quillon::cp437ToUtf8Text(lines.front())) << "\n";
    }
    if (area->walkError().isFailure()) {
        std::cerr << argv[1] << ": " << area->walkError().message() << "\n";
        return 1;
    }
    return 0;
}
