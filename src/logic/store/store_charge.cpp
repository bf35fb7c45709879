#include "logic/store/store_charge.hpp"

#include <algorithm>

namespace kl {

namespace {

// SQLite's page layout (its file format): a leaf page's header takes 8 bytes; a table row whose
// record is longer than maxLocal keeps only part of it on the leaf and the rest in overflow
// pages, each of which gives 4 bytes to the next page's number.
constexpr std::size_t leafUsable = storePageBytes - 8;
constexpr std::size_t maxLocal = storePageBytes - 35;
constexpr std::size_t minLocal = (storePageBytes - 12) * 32 / 255 - 23;
constexpr std::size_t overflowUsable = storePageBytes - 4;
// A row id as a varint: up to 2^28 rows.
constexpr std::size_t rowIdBytes = 4;

std::size_t varintBytes(std::size_t n) {
    std::size_t bytes = 1;
    for (; n >= 128; n >>= 7) ++bytes;
    return bytes;
}

// A text column's type in a record's header.
std::size_t textTypeBytes(std::size_t length) { return varintBytes(2 * length + 13); }

// A cell's share of the leaf pages that cells of its size fill.
std::size_t pageShare(std::size_t cellBytes) {
    const std::size_t perPage = std::max<std::size_t>(1, leafUsable / cellBytes);
    return (storePageBytes + perPage - 1) / perPage;
}

// The table's row: a record of key and value, its length, its row id and its cell pointer.
std::size_t tableRowCharge(std::size_t keyBytes, std::size_t valueBytes) {
    const std::size_t record = 1 + textTypeBytes(keyBytes) + textTypeBytes(valueBytes) + keyBytes + valueBytes;
    const std::size_t head = varintBytes(record) + rowIdBytes + 2;
    if (record <= maxLocal) return pageShare(head + record);
    const std::size_t spill = minLocal + (record - minLocal) % overflowUsable;
    const std::size_t local = spill <= maxLocal ? spill : minLocal;
    const std::size_t overflowPages = (record - local + overflowUsable - 1) / overflowUsable;
    return pageShare(head + local + 4) + overflowPages * storePageBytes;
}

// The index's row: a record of key and row id, its length and its cell pointer. Keys are short
// enough never to overflow.
std::size_t indexRowCharge(std::size_t keyBytes) {
    const std::size_t record = 1 + textTypeBytes(keyBytes) + 1 + keyBytes + rowIdBytes;
    return pageShare(varintBytes(record) + record + 2);
}

}  // namespace

std::size_t entryCharge(std::size_t keyBytes, std::size_t valueBytes) {
    return tableRowCharge(keyBytes, valueBytes) + indexRowCharge(keyBytes);
}

}  // namespace kl
