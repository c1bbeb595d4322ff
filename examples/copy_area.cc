// Copies every message of one area into another (of any format), in one batch where the
// target format batches.
//     example_copy_area J/bases/echo S/bases/echo
#include <iostream>

#include <quillon/quillon.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: example_copy_area FROM-AREA-ID TO-AREA-ID\n";
        return 2;
    }
    auto from = quillon::Area::open(argv[1], quillon::Area::readOnly);
    auto to = quillon::Area::open(argv[2], quillon::Area::createIfMissing);
    if (!from || !to) {
        std::cerr << (from ? to.error() : from.error()).message() << "\n";
        return 1;
    }
    int copied = 0;
    quillon::Error failure = to->beginBatch().error();
    for (const quillon::Message& m : from->messages()) {
        if (failure.isFailure()) break;
        failure = to->append(m).error();
        // Short batches: other programs wait for the lock while one is pending.
        if (!failure.isFailure() && ++copied % 100 == 0) {
            failure = to->commitBatch().error();
            if (!failure.isFailure()) failure = to->beginBatch().error();
        }
    }
    if (!failure.isFailure()) failure = from->walkError();
    if (!failure.isFailure()) failure = to->commitBatch().error();
    if (failure.isFailure()) {
        std::cerr << failure.message() << "\n";
        return 1;
    }
    std::cout << copied << " messages copied\n";
    return 0;
}
