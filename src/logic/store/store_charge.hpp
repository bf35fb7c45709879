#pragma once
// What one entry of a logic's store counts against the store's limit: the bytes it takes in
// SQLite's pages, so that the limit bounds the file and not only the text of keys and values.
//
// An entry is a row of the table (its key and value) and a row of the key's index (the key
// again), each in SQLite's record format with its cell header and cell pointer. A row is charged
// its share of a 4 KiB page as if every row were its size: a row a little over half a page has a
// page to itself, since two do not fit. A value too large for one page goes into overflow pages,
// charged whole. Measured on this build (SQLite 3.40) by filling stores to their limit with
// keys of 1 to 256 bytes and values of 1 byte to 1 MiB, in key order and at random, store.db
// stays within 1.0 to 1.1 times the sum of its entries' charges; the smallest entries (a
// three-byte key, a one-byte value) are charged 31 bytes.

#include <cstddef>

namespace kl {

// The page size the charges assume; stores are created with it.
inline constexpr std::size_t storePageBytes = 4096;

std::size_t entryCharge(std::size_t keyBytes, std::size_t valueBytes);

}  // namespace kl
