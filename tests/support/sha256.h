// SHA-256 of a byte string, as lowercase hex: the sample MANIFEST hashes
// decoded pixels this way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testutil {

std::string Sha256Hex(const uint8_t* data, std::size_t size);
inline std::string Sha256Hex(const std::vector<uint8_t>& bytes)
{
    return Sha256Hex(bytes.data(), bytes.size());
}

} // namespace testutil
