// Numbers that library functions turn into C integers. The interpreter's own functions wrap
// NaN, the infinities and values past their integer type (string.rep('x', 2^31) gives "",
// unpack({}, 1, 2^31) nothing); the sandbox's raise a Lua error instead, and truncate
// fractions toward zero as before. Results for in-range numbers are compared with the stock
// interpreter in stdlib_parity_test.cpp.

#include <array>
#include <string>

#include <gtest/gtest.h>

#include "sandbox_fixture.hpp"

namespace kl {
namespace {

// outcomes(body) runs `function(N) <body> end` once per number and returns one line per
// number: "= " and the results, or "! " and the error.
constexpr const char* kHarness = R"lua(
local numbers = {2^31, 2^53, -2^31 - 1, 0/0, 1/0, -1/0, 2.5}
local function text(v)
  if type(v) == 'string' then
    return "'" .. v:gsub('[%c\128-\255]', function(c) return '\\' .. c:byte() end) .. "'"
  elseif type(v) == 'number' or type(v) == 'boolean' or v == nil then
    return tostring(v)
  end
  return type(v)
end
local function show(ok, ...)
  if not ok then return '! ' .. tostring((...)) end
  local parts = {}
  for i = 1, select('#', ...) do parts[i] = text((select(i, ...))) end
  return '= ' .. table.concat(parts, ' ')
end
function outcomes(body)
  local f = assert(loadstring('return function(N) ' .. body .. ' end', '=case'))()
  local lines = {}
  for i, n in ipairs(numbers) do lines[i] = show(pcall(f, n)) end
  return table.concat(lines, '\n')
end
)lua";

// Builds the line show() writes for a refused number. The "! " marks a failed pcall and "case:1: "
// is the position, since outcomes() names its chunk "=case" and each body is a single line. So
// bad(2, "rep") gives "! case:1: bad argument #2 to 'rep' (number out of range)".
std::string bad(int arg, const char* function, const char* reason = "number out of range") {
    return "! case:1: bad argument #" + std::to_string(arg) + " to '" + function + "' (" + reason + ")";
}

// Expected outcomes for 2^31, 2^53, -2^31-1, NaN, +inf, -inf and 2.5, in that order.
using Outcomes = std::array<std::string, 7>;

// Seven times the same outcome, then the one for 2.5.
Outcomes allBut(const std::string& refused, const std::string& forTwoAndAHalf) {
    // The order must stay that of the numbers table in kHarness, with 2.5 last. For tonumber('10',
    // N) the six large or non-finite bases are refused, while 2.5 truncates to base 2 and reads
    // '10' as 2.
    return {refused, refused, refused, refused, refused, refused, forTwoAndAHalf};
}

// Functions that take a 64-bit position or count keep the large finite cases.
Outcomes finiteThen(const std::string& big, const std::string& bigger, const std::string& negative,
                    const std::string& refused, const std::string& forTwoAndAHalf) {
    // NaN and both infinities share one refusal. With string.sub('hello', N), 2^31 and 2^53 start
    // past the end and give '', -2^31 - 1 is clamped to the start and gives 'hello', and 2.5
    // becomes 2 and gives 'ello'.
    return {big, bigger, negative, refused, refused, refused, forTwoAndAHalf};
}

// Needs kHarness to have run in this box, because it calls the global that chunk defines. Errors
// raised by the body are already caught inside outcomes() and come back as "! " lines.
std::string outcomesOf(TestSandbox& box, const std::string& body) {
    lua_getglobal(box.L(), "outcomes");
    lua_pushlstring(box.L(), body.data(), body.size());
    // Reached when the harness is missing or the body does not compile. The returned text matches
    // no expected outcome, so the comparison fails and shows the message.
    if (lua_pcall(box.L(), 1, 1, 0) != 0) return std::string("harness failed: ") + lua_tostring(box.L(), -1);
    // Copied before the pop, as the pointer belongs to Lua and is only sure to stay valid while
    // the string is on the stack.
    std::string text = lua_tostring(box.L(), -1);
    lua_pop(box.L(), 1);
    return text;
}

// Puts line breaks between the lines only, as table.concat does in outcomes(). The test for an
// empty text finds the first line, which works because every outcome starts with "= " or "! ".
std::string joined(const Outcomes& outcomes) {
    std::string text;
    for (const std::string& line : outcomes) text += (text.empty() ? "" : "\n") + line;
    return text;
}

TEST(LibraryNumbers, WrappingValuesRaiseAndFractionsTruncate) {
    struct Case {
        const char* body;
        Outcomes expected;
    };
    // The result of joining items 1 to 2.5: the end truncates to 2, so 'c' is left out.
    const std::string ab = "= 'a,b'";
    // A few results need their reason. string.rep accepts 2^31 as a count, but the text would take
    // 2^32 bytes, hence the memory error, which carries no position. Level 2 in error and setfenv
    // is the pcall around the case, a C function, so 'raised' gets no position and the environment
    // cannot be changed. In '%x', -2^31 - 1 shows as its 64-bit two's complement.
    const Case cases[] = {
        // base library
        {"return select(N, 'a', 'b', 'c')", allBut(bad(1, "select", "index out of range"), "= 'b' 'c'")},
        {"return unpack({'a', 'b', 'c'}, N)", allBut(bad(2, "unpack"), "= 'b' 'c'")},
        {"return unpack({'a', 'b', 'c'}, 1, N)", allBut(bad(3, "unpack"), "= 'a' 'b'")},
        {"return tonumber('10', N)", allBut(bad(2, "tonumber", "base out of range"), "= 2")},
        {"error('raised', N)", allBut(bad(2, "error"), "! raised")},
        {"return type(getfenv(N))", allBut(bad(1, "getfenv"), "= 'table'")},
        {"return setfenv(N, {})", allBut(bad(1, "setfenv"), "! case:1: 'setfenv' cannot change environment of given object")},
        {"return collectgarbage('setpause', N)", allBut(bad(2, "collectgarbage"), "= 200")},
        {"local step, t = ipairs({'a', 'b', 'c'}) return step(t, N)", allBut(bad(2, "step"), "= 3 'c'")},
        // math library
        {"return math.random(N, N)", allBut(bad(1, "random"), "= 2")},
        {"return math.ldexp(1, N)", allBut(bad(2, "ldexp"), "= 4")},
        // string library
        {"return string.rep('ab', N)",
         finiteThen("! not enough memory", "! not enough memory", "= ''", bad(2, "rep"), "= 'abab'")},
        {"return string.sub('hello', N)", finiteThen("= ''", "= ''", "= 'hello'", bad(2, "sub"), "= 'ello'")},
        {"return string.sub('hello', 2, N)", finiteThen("= 'ello'", "= 'ello'", "= ''", bad(3, "sub"), "= 'e'")},
        {"return string.byte('hello', 1, N)",
         finiteThen("= 104 101 108 108 111", "= 104 101 108 108 111", "= ", bad(3, "byte"), "= 104 101")},
        {"return string.char(N)", allBut(bad(1, "char", "invalid value"), "= '\\2'")},
        {"return string.find('hello', 'l', N)", finiteThen("= nil", "= nil", "= 3 3", bad(3, "find"), "= 3 3")},
        {"return string.match('hello', '.', N)", finiteThen("= nil", "= nil", "= 'h'", bad(3, "match"), "= 'e'")},
        {"return string.gsub('hello', 'l', 'L', N)", allBut(bad(4, "gsub"), "= 'heLLo' 2")},
        {"return string.format('%d', N)",
         finiteThen("= '2147483648'", "= '9007199254740992'", "= '-2147483649'", bad(2, "format"), "= '2'")},
        {"return string.format('%5.1s|%x', 'ab', N)",
         finiteThen("= '    a|80000000'", "= '    a|20000000000000'", "= '    a|ffffffff7fffffff'", bad(3, "format"),
                    "= '    a|2'")},
        {"return string.format('%%%c', N)", allBut(bad(2, "format"), "= '%\\2'")},
        // table library
        {"local t = {'a', 'b'} table.insert(t, N, 'v') return table.concat(t, ',')",
         allBut(bad(2, "insert"), "= 'a,v,b'")},
        {"local t = {'a', 'b'} return table.remove(t, N), table.concat(t, ',')", allBut(bad(2, "remove"), "= 'b' 'a'")},
        {"return table.concat({'a', 'b', 'c'}, ',', N)", allBut(bad(3, "concat"), "= 'b,c'")},
        {"return table.concat({'a', 'b', 'c'}, ',', 1, N)", allBut(bad(4, "concat"), ab)},
    };
    for (const Case& c : cases) {
        // A new state for each case, since some bodies change it. collectgarbage('setpause', N)
        // returns the previous setting, so the 200 expected for 2.5 also shows that the six
        // refused calls before it changed nothing.
        TestSandbox box;
        box.ok(kHarness);
        EXPECT_EQ(outcomesOf(box, c.body), joined(c.expected)) << c.body;
    }
}

// Tests the edges of each conversion. '%x' takes -2^63 up to just below 2^64, '%d' takes -2^63 up
// to just below 2^63, and '%c' refuses -1 and 256. Doubles between 2^63 and 2^64 lie 2^11 apart,
// so 2^64 - 2^11 is the largest one '%x' can take.
TEST(LibraryNumbers, FormatTakesWhatItsConversionCanHold) {
    struct Case {
        const char* call;
        const char* result;
    };
    // Argument numbers count the format string as #1. In '%% %s %5.2f %%d %i' the two %% take no
    // argument, so 'x' is #2, 1 is #3 and the NaN for %i is #4.
    const Case cases[] = {
        {"string.format('%x', 2^70)", "! case:1: bad argument #2 to 'format' (number out of range)"},
        {"string.format('%x', 2^64)", "! case:1: bad argument #2 to 'format' (number out of range)"},
        {"string.format('%x', 2^64 - 2^11)", "= 'fffffffffffff800'"},
        {"string.format('%x', -1)", "= 'ffffffffffffffff'"},
        {"string.format('%x', -2^63)", "= '8000000000000000'"},
        {"string.format('%x', -2^63 - 2^11)", "! case:1: bad argument #2 to 'format' (number out of range)"},
        {"string.format('%d', 2^63)", "! case:1: bad argument #2 to 'format' (number out of range)"},
        {"string.format('%d', -2^63)", "= '-9223372036854775808'"},
        {"string.format('%c%c', 255, 256)", "! case:1: bad argument #3 to 'format' (number out of range)"},
        {"string.format('%c', -1)", "! case:1: bad argument #2 to 'format' (number out of range)"},
        {"string.format('%c', '65')", "= 'A'"},
        // the item after %% and a literal % still count their arguments right
        {"string.format('%% %s %5.2f %%d %i', 'x', 1, 0/0)", "! case:1: bad argument #4 to 'format' (number out of range)"},
        // the interpreter's own errors still come first, at the item where it raises them
        {"string.format('%s %d', {}, 0/0)", "! case:1: bad argument #2 to 'format' (string expected, got table)"},
        {"string.format('%d %d', 'x', 0/0)", "! case:1: bad argument #2 to 'format' (number expected, got string)"},
        {"string.format('%y %d', 1, 0/0)", "! case:1: invalid option '%y' to 'format'"},
        {"string.format('%d', 1, 0/0)", "= '1'"},
    };
    // One box serves all the cases, because these calls only build strings and leave nothing
    // behind for the next one.
    TestSandbox box;
    box.ok(kHarness);
    for (const Case& c : cases) {
        const std::string lines = outcomesOf(box, std::string("return ") + c.call);
        // The call does not use N, so outcomes() repeats the same line seven times and the first
        // one is enough.
        EXPECT_EQ(lines.substr(0, lines.find('\n')), c.result) << c.call;
    }
}

}  // namespace
}  // namespace kl
