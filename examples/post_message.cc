// Posts one message, creating the area when it is missing.
//     example_post_message J/bases/echo "From Name" "To Name" "Subject" "text of the message"
#include <iostream>

#include <quillon/quillon.h>

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: example_post_message AREA-ID FROM TO SUBJECT TEXT\n";
        return 2;
    }
    auto area = quillon::Area::open(argv[1], quillon::Area::createIfMissing);
    if (!area) {
        std::cerr << argv[1] << ": " << area.error().message() << "\n";
        return 1;
    }
    quillon::Message m;
    m.from = argv[2];
    m.to = argv[3];
    m.subject = argv[4];
    m.orig = {2, 280, 1, 0};
    m.attributes = {quillon::Attribute::local};
    m.controlLines = {"PID: example_post_message"};
    m.text = std::string(argv[5]) + "\r";
    const auto number = area->append(m);
    if (!number) {
        std::cerr << argv[1] << ": " << number.error().message() << "\n";
        return 1;
    }
    std::cout << "posted as number " << *number << "\n";
    return 0;
}
