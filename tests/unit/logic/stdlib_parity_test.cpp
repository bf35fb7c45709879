// The sandbox replaces string.find, match, gmatch, gsub, rep and table.sort with versions that
// respect the time limit. Scripts must not notice: the same chunk run in a stock interpreter
// and in a sandboxed one must give the same text.

#include <string>

#include <gtest/gtest.h>

#include "sandbox_fixture.hpp"

namespace kl {
namespace {

// Defines report(), which runs every case and returns one text describing all results.
constexpr const char* kPatternCases = R"lua(
local function show(ok, ...)
  local parts = {tostring(ok)}
  for i = 1, select('#', ...) do parts[#parts + 1] = tostring((select(i, ...))) end
  return table.concat(parts, ',')
end
local function all(s, p)
  local got = {}
  for a, b in string.gmatch(s, p) do got[#got + 1] = tostring(a) .. '/' .. tostring(b) end
  return table.concat(got, ' ')
end
local cases = {
  {'hello world', 'o'}, {'hello world', 'o', 6}, {'hello world', 'l+'}, {'hello world', '(h)(e)'},
  {'hello', '()ll()'}, {'hello', '^h'}, {'hello', '^e'}, {'hello', 'o$'}, {'hello$', '$'}, {'a$b', 'a$b'},
  {'a.b', '.'}, {'a.b', '%.'}, {'abc', '[a-b]+'}, {'abc', '[^a]+'}, {'key = value', '(%w+)%s*=%s*(%w+)'},
  {'THE (quick) fox', '%((%a+)%)'}, {'f(a(b)c)d', '%b()'}, {'THE quick', '%f[%a]%a+'}, {'aaa', 'a-b'},
  {'aaab', 'a-b'}, {'aaa', 'a*'}, {'', 'a*'}, {'abc', ''}, {'abc', '', 10}, {'abc', 'b', -1}, {'abc', 'b', -2},
  {'abc', 'b', -10}, {'x=1, y=2', '(%w+)=(%w+)'}, {'abcabc', '(abc)%1'}, {'a\0b', '%z'}, {'a\0b', 'a\0c'},
  {'a+b', '+', 1, true}, {'a+b', 'a+b', 1, true}, {'  trim  ', '^%s*(.-)%s*$'}, {'2024-03-05', '(%d+)-(%d+)-(%d+)'},
  {'[x]', '[]]'}, {'a]', '[%]]'}, {'hello', '[^%l]'}, {'abc', '[a-]'}, {'-', '[a-]'}, {'\195\161b', '[\128-\255]+'},
  {'aXb', '%u'}, {'a1_ b', '[%w_]+'}, {'a,b,,c', '([^,]*)'}, {'one two  three', '%S+'}, {'aaa', 'a?a?a?a'},
  {'x', '%'}, {'x', '[a'}, {'x', '(()'}, {'x', '%1'}, {'x', ')'}, {'x', '%f'}, {'x', '%fx'}, {'x', '%b'},
  {'x', '(x)', 1, false}, {'abc', 'a.-c'}, {'ab', '((((((((((((((((((((((((((((((((((a))))))))))))))))))))))))))))))))'},
}
function report()
  local out = {}
  for i, c in ipairs(cases) do
    local s, p, init, plain = c[1], c[2], c[3], c[4]
    out[#out + 1] = i .. ' find ' .. show(pcall(string.find, s, p, init, plain))
    out[#out + 1] = i .. ' match ' .. show(pcall(string.match, s, p, init))
    out[#out + 1] = i .. ' gmatch ' .. show(pcall(all, s, p))
    out[#out + 1] = i .. ' gsub ' .. show(pcall(string.gsub, s, p, '<%0|%1>'))
    out[#out + 1] = i .. ' gsub1 ' .. show(pcall(string.gsub, s, p, '%%', 1))
    out[#out + 1] = i .. ' gsubf ' .. show(pcall(string.gsub, s, p, function(a) return a and #a end))
    out[#out + 1] = i .. ' gsubt ' .. show(pcall(string.gsub, s, p, {a = 'A', hello = false}))
    out[#out + 1] = i .. ' method ' .. show(pcall(function() return s:find(p, init, plain) end))
  end
  out[#out + 1] = 'gsub bad ' .. show(pcall(string.gsub, 'abc', 'b', true))
  out[#out + 1] = 'gsub bad value ' .. show(pcall(string.gsub, 'abc', 'b', function() return {} end))
  out[#out + 1] = 'rep ' .. show(pcall(string.rep, 'ab', 3)) .. show(pcall(string.rep, 'ab', 0))
    .. show(pcall(string.rep, 'ab', -1)) .. show(pcall(string.rep, 'ab', 2.9)) .. show(pcall(string.rep))
  return table.concat(out, '\n')
end
)lua";

// Each chunk starts its generator from the same fixed seed, so both interpreters sort the same
// data: the first step takes seed 12345 to 1406932606, and random(50) then yields 6, the one
// number of the size 1 round. The records are compared by key alone, with only ten possible keys,
// so larger sizes are full of ties. Printing their order fields shows where each tied record
// landed, which table.sort leaves open. The last three calls go through pcall, so an error's
// wording becomes part of the compared text.
constexpr const char* kSortCases = R"lua(
local seed = 12345
local function random(n) seed = (seed * 1103515245 + 12345) % 2147483648 return seed % n end
local function text(t) local parts = {} for i = 1, #t do parts[i] = tostring(t[i]) end return table.concat(parts, ' ') end
function report()
  local out = {}
  for _, size in ipairs({0, 1, 2, 3, 4, 10, 100, 1000}) do
    local numbers, words, pairs_ = {}, {}, {}
    for i = 1, size do
      numbers[i] = random(50)
      words[i] = string.char(97 + random(26), 97 + random(26))
      pairs_[i] = {key = random(10), order = i}
    end
    table.sort(numbers)
    table.sort(words, function(a, b) return a > b end)
    table.sort(pairs_, function(a, b) return a.key < b.key end)
    local stability = {}
    for i = 1, #pairs_ do stability[i] = pairs_[i].order end
    out[#out + 1] = size .. ': ' .. text(numbers) .. ' | ' .. text(words) .. ' | ' .. text(stability)
  end
  local ok, err = pcall(table.sort, {3, 1, 2, 5, 4, 7, 6}, function() return true end)
  out[#out + 1] = tostring(ok) .. ' ' .. tostring(err)
  ok, err = pcall(table.sort, {1, 'x', 2})
  out[#out + 1] = tostring(ok) .. ' ' .. tostring(err)
  ok, err = pcall(table.sort, 'nope')
  out[#out + 1] = tostring(ok) .. ' ' .. tostring(err)
  return table.concat(out, '\n')
end
)lua";

// Works in two steps: running the chunk only defines the global report, and calling that global
// produces the text. A failure in either step comes back as text too, so a chunk that breaks in
// one interpreter shows its message in the failed comparison.
std::string reportOf(lua_State* L, const char* cases) {
    // The call runs only if loading succeeded. Whichever of the two fails leaves its error message
    // on top of the stack, so one read serves both.
    if (luaL_loadstring(L, cases) != 0 || lua_pcall(L, 0, 0, 0) != 0) return lua_tostring(L, -1);
    lua_getglobal(L, "report");
    if (lua_pcall(L, 0, 1, 0) != 0) return std::string("report failed: ") + lua_tostring(L, -1);
    // The length is needed because results can contain zero bytes, as with the subject 'a\0b' that
    // gsub hands back when nothing matches. Building the string from the pointer alone would cut
    // the report at the first one.
    size_t length = 0;
    const char* bytes = lua_tolstring(L, -1, &length);
    // The bytes belong to the Lua string on the stack, so they are copied before the pop lets the
    // collector free them.
    std::string text(bytes, length);
    lua_pop(L, 1);
    return text;
}

// The interpreter lives only for this call. The report is already a C++ copy when the state is
// closed, so it outlives it.
std::string stockReport(const char* cases) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    std::string text = reportOf(L, cases);
    lua_close(L);
    return text;
}

TEST(StdlibParity, PatternFunctionsMatchTheInterpretersOwn) {
    TestSandbox box;
    const std::string stock = stockReport(kPatternCases);
    // This entry is added after the loop over the cases, so finding it proves the stock run got
    // through them all. Without the check, a mistake in the chunk that gave both interpreters the
    // same error text would pass as parity.
    ASSERT_NE(stock.find("gsub bad"), std::string::npos) << stock;
    EXPECT_EQ(reportOf(box.L(), kPatternCases), stock);
}

// Equal reports need equal placement of tied records, so a correct sort that uses another
// algorithm can still fail here.
TEST(StdlibParity, SortMatchesTheInterpretersOwn) {
    TestSandbox box;
    const std::string stock = stockReport(kSortCases);
    // The text is joined only at the end of report(), so the line for the largest size appears
    // only if the error cases after it ran as well.
    ASSERT_NE(stock.find("1000: "), std::string::npos) << stock;
    EXPECT_EQ(reportOf(box.L(), kSortCases), stock);
}

}  // namespace
}  // namespace kl
