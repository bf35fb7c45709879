/*
 * Checks the 12-byte identifiers and their 20-character text form. Fixed byte arrays pin the
 * encoding and its sort order, then freshly made ids are checked for uniqueness and for the time
 * they carry. The time check decodes the leading characters by itself, so it does not lean on the
 * encoder under test.
 */
#include "common/unique_id.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kl {
namespace {

// The characters of an identifier as text, for comparing.
std::string uniqueIdText(const UniqueIdBytes& bytes) {
    const UniqueIdChars chars = uniqueIdChars(bytes);
    return std::string(chars.data(), chars.size());
}

// 96 bits are cut into groups of five, which takes 20 characters or 100 bits. With all ones, the
// last group is 10000, or 16, hence the final g. In the third case 0x65 0x5f starts 01100 10101,
// or 12 and 21, hence c and l.
TEST(UniqueId, TextIsBase32ExtendedHexWithoutPadding) {
    EXPECT_EQ(uniqueIdText(UniqueIdBytes{}), "00000000000000000000");
    // The 96th bit leads the last character, followed by four zero bits.
    UniqueIdBytes ones;
    ones.fill(0xFF);
    EXPECT_EQ(uniqueIdText(ones), "vvvvvvvvvvvvvvvvvvvg");
    EXPECT_EQ(uniqueIdText({0x65, 0x5f, 0x1a, 0x2b, 0x01, 0x02, 0x03, 0xab, 0xcd, 0xff, 0xfe, 0xfd}),
              "clfhkao1081qnjfvvrug");
}

// The alphabet ascends in ASCII, so text order equals byte order. The time bytes come first and
// must outweigh everything after them, even when the earlier id has the larger remainder.
TEST(UniqueId, TextsSortByTheSecondTheyWereMadeIn) {
    UniqueIdBytes earlier;
    earlier.fill(0xFF);  // the largest rest of the id in the earlier second
    earlier[0] = earlier[1] = earlier[2] = 0;
    earlier[3] = 0x10;
    UniqueIdBytes later{};
    later[3] = 0x11;
    EXPECT_LT(uniqueIdText(earlier), uniqueIdText(later));
}

// The first 32 bits of an id: the second it was made in.
std::uint32_t secondOf(const std::string& id) {
    const std::string alphabet = "0123456789abcdefghijklmnopqrstuv";
    std::uint64_t bits = 0;
    // Seven characters carry 35 bits, and the shift by three drops those that belong to the fifth
    // byte.
    for (int i = 0; i < 7; ++i) bits = (bits << 5) | alphabet.find(id[i]);
    return static_cast<std::uint32_t>(bits >> 3);
}

TEST(UniqueId, NewIdsAreDistinctAcrossThreadsAndCarryTheTime) {
    const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // Sized before any thread starts, so the references captured below stay valid, and each thread
    // appends to its own vector without a lock.
    std::vector<std::vector<std::string>> made(4);
    std::vector<std::thread> threads;
    for (auto& ids : made) {
        threads.emplace_back([&ids] {
            for (int i = 0; i < 5000; ++i) ids.push_back(newUniqueId());
        });
    }
    // Joining comes before the second clock reading and before the vectors are read, so the ids
    // lie between both readings and no thread is still writing.
    for (auto& t : threads) t.join();
    const auto after = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();

    std::set<std::string> distinct;
    for (const auto& ids : made) {
        for (const std::string& id : ids) {
            ASSERT_EQ(id.size(), 20u);
            // Must precede secondOf, whose find would return npos for a foreign character and
            // spoil the decoded bits.
            ASSERT_TRUE(std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'v'); })) << id;
            ASSERT_GE(secondOf(id), before);
            ASSERT_LE(secondOf(id), after);
            distinct.insert(id);
        }
    }
    EXPECT_EQ(distinct.size(), 20000u);
}

}  // namespace
}  // namespace kl
