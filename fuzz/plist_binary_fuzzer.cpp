// Fuzzes the binary property-list reader, and the writers on what it reads.

#include "fuzz/property_list_check.h"

#include <algorithm>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::string_view binaryMagic = "bplist00";
    if (size < binaryMagic.size() || !std::equal(binaryMagic.begin(), binaryMagic.end(), data)) {
        return -1; // the XML reader's input: kept out of this corpus
    }
    glimra::fuzz::checkPropertyList({data, size});
    return 0;
}
