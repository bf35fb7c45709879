// The sandbox replaces string.find, match, gmatch, gsub, rep, table.sort, insert, remove, concat
// and foreachi with versions that respect the time limit, and checks the numbers that many
// other functions take. Scripts must not notice: the same chunk run in a stock interpreter and
// in a sandboxed one must give the same text, for every argument the stock functions take
// without wrapping it.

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

// Defines report() for table.sort. The generator is written in Lua with a fixed seed, so both
// interpreters sort the same input. The records in pairs_ are compared by key alone, and with 1000
// records on 10 keys at least 100 share one, so the printed order fields show where equal elements
// ended up. table.sort is not stable, which makes that order depend on the exact sequence of
// comparisons and swaps: a replacement that sorts correctly by another route would still differ
// here. The last three cases compare the outcome of an inconsistent comparison function, mixed
// types and a non-table.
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

// In-range numbers, fractions, numeric strings and the stock functions' own errors for every
// function whose numbers the sandbox checks.
constexpr const char* kNumberCases = R"lua(
local function text(v)
  if type(v) == 'string' then
    return "'" .. v:gsub('[%c\128-\255]', function(c) return '\\' .. c:byte() end) .. "'"
  elseif type(v) == 'table' then
    local keys = {}
    for k in pairs(v) do keys[#keys + 1] = k end
    table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
    for i, k in ipairs(keys) do keys[i] = tostring(k) .. '=' .. tostring(v[k]) end
    return '{' .. table.concat(keys, ' ') .. '}'
  elseif type(v) == 'function' then
    return 'function'
  end
  return tostring(v)
end
local function show(ok, ...)
  local parts = {tostring(ok)}
  for i = 1, select('#', ...) do parts[#parts + 1] = text((select(i, ...))) end
  return table.concat(parts, ' ')
end
local function abc() return {'a', 'b', 'c'} end
local function changed(f, ...) local t = abc() local r = {f(t, ...)} return t, unpack(r) end
local function level(n) error('raised', n) end
local cases = {
  function() return select('#', 1, 2) end, function() return select('#') end,
  function() return select(2, 'a', 'b', 'c') end, function() return select(-1, 'a', 'b') end,
  function() return select(-3, 'a') end, function() return select(0, 'a') end,
  function() return select(5, 'a') end, function() return select(2.9, 'a', 'b') end,
  function() return select(-1.5, 'a', 'b') end, function() return select('2', 'a', 'b') end,
  function() return select({}, 'a') end,
  function() return unpack(abc()) end, function() return unpack(abc(), 2) end,
  function() return unpack(abc(), 2, 3) end, function() return unpack(abc(), 0, 1) end,
  function() return unpack(abc(), 3, 2) end, function() return unpack(abc(), 2.9, '3') end,
  function() return unpack(abc(), -2^31, -2^31 + 1) end, function() return unpack(abc(), 1, 1e4) end,
  function() return unpack(abc(), 1, 2^31 - 1) end, function() return unpack(abc(), 'x') end,
  function() return tonumber('10', 2) end, function() return tonumber('ff', 16) end,
  function() return tonumber('zz', 36) end, function() return tonumber('10', 37) end,
  function() return tonumber('10', 1) end, function() return tonumber('10', 10.9) end,
  function() return tonumber('10', 16.5) end, function() return tonumber('8', 8) end,
  function() return tonumber(' 10 ', '16') end, function() return tonumber(nil, 16) end,
  function() return tonumber('7', -2^31) end,
  function() return level(0) end, function() return level(1) end, function() return level(2) end,
  function() return level(2.9) end, function() return level(-1) end, function() return level(2^31 - 1) end,
  function() return getfenv(1) == _G, getfenv(0) == _G, getfenv(1.9) == _G end,
  function() return getfenv(-1) end, function() return getfenv(100) end, function() return getfenv('x') end,
  function() return setfenv(100, {}) end, function() return setfenv(-1, {}) end,
  function() return collectgarbage('setpause', 150), collectgarbage('setpause', 200.9) end,
  function() return collectgarbage('setstepmul', '300'), collectgarbage('setstepmul', 200) end,
  function() return collectgarbage('bogus') end,
  function() local r = {} for i, v in ipairs({'a', 'b', nil, 'd'}) do r[#r + 1] = i .. v end return r end,
  function() local step, t = ipairs(abc()) return step(t, 0), step(t, 2.9), step(t, -1), step(t, 3) end,
  function() return ipairs('x') end,
  function() math.randomseed(7) return math.random(10), math.random(3, 5), math.random(-3.5, 2.5) end,
  function() return math.random(5, 3) end, function() return math.random(0) end,
  function() return math.random(1, 2, 3) end, function() return math.random('x') end,
  function() return math.ldexp(1, 10), math.ldexp(1.5, -2), math.ldexp(1, 2.9), math.ldexp(1, 1024) end,
  function() return math.ldexp(1, -1100), math.ldexp(1, -2^31), math.ldexp(1, 2^31 - 1) end,
  function() return ('hello'):sub(2), ('hello'):sub(-3), ('hello'):sub(2, -2), ('hello'):sub(0) end,
  function() return ('hello'):sub(-100, 100), ('hello'):sub(2^31), ('hello'):sub(1, 2^53) end,
  function() return ('hello'):sub(-2^31 - 1), ('hello'):sub(2.7), ('hello'):sub(-2.7), ('hello'):sub('2') end,
  function() return ('hello'):sub() end, function() return ('hello'):sub({}) end,
  function() return ('hello'):byte(), ('hello'):byte(2, 4), ('hello'):byte(-2, -1), ('hello'):byte(0) end,
  function() return ('hello'):byte(10), ('hello'):byte(1, -1), (''):byte(1), ('hello'):byte(2.9) end,
  function() return ('hello'):byte(2^31), ('x'):byte(-2^31 - 1), ('hello'):byte(-2^53, 2^53) end,
  function() return string.char(), string.char(72, 105), string.char(255), string.char(72.9, '65') end,
  function() return string.char(256) end, function() return string.char(-1) end,
  function() return string.char('x') end, function() return string.char(65, nil) end,
  function() return ('%d|%5.2d|%i|%d'):format(3, -3, 2^53, -2^63) end,
  function() return ('%x|%X|%o|%u'):format(-1, 255.9, 8, 2^63) end,
  function() return ('%x|%x|%#x|%-5d|'):format(2^64 - 2048, -2^63, 255, 7) end,
  function() return ('%c|%c|%5c|%-3c|'):format(65, 0, 66, 67) end,
  function() return ('%d %s %q %%d %5.1f %g %e'):format(1, 'a', 'b"c\n', 2.25, 1e300, 0.5) end,
  function() return ('%s|%10.3s|%s'):format(12, 'abcdef', ('x'):rep(120)) end,
  function() return ('%d'):format() end, function() return ('%y'):format(1) end,
  function() return ('%123d'):format(1) end, function() return ('%------d'):format(1) end,
  function() return ('%d'):format('x') end, function() return ('%d %x'):format('12', '0x10') end,
  function() return ('%s %d'):format({}, 0/0) end, function() return ('%d %d'):format('x', 0/0) end,
  function() return ('%'):format(1) end, function() return ('a%'):format() end,
  function() return ('hello'):find('l', 2^31), ('hello'):find('l', -2^31 - 1), ('hello'):find('l', 2.5) end,
  function() return ('hello'):find('l', -2.5), ('hello'):find('l', '4'), ('hello'):match('.', 2^53) end,
  function() return ('hello'):gsub('l', 'L', 1) end, function() return ('hello'):gsub('l', 'L', 0) end,
  function() return ('hello'):gsub('l', 'L', -1) end, function() return ('hello'):gsub('l', 'L', 2.9) end,
  function() return ('hello'):gsub('l', 'L', 2^31 - 1) end, function() return ('hello'):gsub('l', 'L', 'x') end,
  function() return changed(table.insert, 'x') end, function() return changed(table.insert, 1, 'x') end,
  function() return changed(table.insert, 2.9, 'x') end, function() return changed(table.insert, 10, 'x') end,
  function() return changed(table.insert, 0, 'x') end, function() return changed(table.insert, -2, 'x') end,
  function() return changed(table.insert) end, function() return changed(table.insert, 1, 2, 3) end,
  function() return changed(table.insert, 'x', 1) end, function() return table.insert(nil, 1) end,
  function() return changed(table.remove) end, function() return changed(table.remove, 1) end,
  function() return changed(table.remove, 2.9) end, function() return changed(table.remove, 0) end,
  function() return changed(table.remove, 4) end, function() return changed(table.remove, -1) end,
  function() return table.remove({}), table.remove({}, 1) end, function() return changed(table.remove, 'x') end,
  function() return table.concat(abc()), table.concat(abc(), ','), table.concat(abc(), ',', 2) end,
  function() return table.concat(abc(), ',', 2, 3), table.concat(abc(), ',', 3, 2) end,
  function() return table.concat(abc(), ',', 2.9, 3.9), table.concat({1, 2.5, 'x'}, '-') end,
  function() return table.concat(abc(), ',', 1, 4) end, function() return table.concat(abc(), ',', -1, 1) end,
  function() return table.concat(abc(), ',', 'x') end, function() return table.concat(abc(), {}) end,
  function() return table.concat({}, ',', 2^31 - 1), table.concat(abc(), 0.5), table.concat({'a'}, ',') end,
  function() local r = {} table.foreachi(abc(), function(i, v) r[#r + 1] = i .. v end) return r end,
  function() return table.foreachi(abc(), function(i, v) if i == 2 then return v end end) end,
  function() return table.foreachi(abc()) end, function() return table.foreachi(nil, print) end,
}
function report()
  local out = {}
  for i, f in ipairs(cases) do out[#out + 1] = i .. ' ' .. show(pcall(f)) end
  return table.concat(out, '\n')
end
)lua";

// Loads a case chunk, which only defines its helpers and the global report(), then calls report()
// and returns its text. Both interpreters go through this one function, so a difference in the
// text comes from the libraries and not from the way they were called. Failures are returned as
// text too. Two states that fail in the same way would therefore compare equal, which is why each
// test first looks for a known piece of a good report in the stock text.
std::string reportOf(lua_State* L, const char* cases) {
    // The chunk runs only if it compiled, and either failure leaves its message on top of the
    // stack. luaL_loadstring uses the source text as the chunk name, so the positions in error
    // messages are also the same in both interpreters.
    if (luaL_loadstring(L, cases) != 0 || lua_pcall(L, 0, 0, 0) != 0) return lua_tostring(L, -1);
    lua_getglobal(L, "report");
    // The cases run under pcall inside report() and their errors become part of the report. An
    // error that arrives here comes from the reporting code itself, or from running out of some
    // resource while building the text.
    if (lua_pcall(L, 0, 1, 0) != 0) return std::string("report failed: ") + lua_tostring(L, -1);
    size_t length = 0;
    // The length is needed because the pattern cases search strings such as 'a\0b' and print the
    // matches unescaped. A copy that stopped at the first zero byte would drop every later case
    // from the comparison, and differences there would go unseen.
    const char* bytes = lua_tolstring(L, -1, &length);
    std::string text(bytes, length);
    // Popped only after the copy above, since bytes points into a string that Lua owns and may
    // collect once it has left the stack.
    lua_pop(L, 1);
    return text;
}

// Produces the reference text from a plain interpreter of its own, opened and closed within the
// call. The expected results are thus never written down in the tests: they come from whichever
// Lua library the program is linked with, and a new case needs only an entry in the Lua table.
std::string stockReport(const char* cases) {
    lua_State* L = luaL_newstate();
    // A new state starts without any library, while the case chunks need the base, string, table
    // and math functions.
    luaL_openlibs(L);
    // The text is an independent copy, so it outlives lua_close, which frees every string of the
    // state.
    std::string text = reportOf(L, cases);
    lua_close(L);
    return text;
}

// Each pattern is tried eight ways: find, match, gmatch, gsub with a template, gsub limited to one
// replacement, gsub with a function, gsub with a table, and find as a method. For 'hello world'
// and 'o' the find line is "1 find true,5,5", and the template '<%0|%1>' gives "1 gsub
// true,hell<o|o> w<o|o>rld,2", as %1 stands for the whole match when the pattern has no captures.
// Malformed patterns such as '[a' are recorded as false with their message, so the error texts
// must agree as well.
TEST(StdlibParity, PatternFunctionsMatchTheInterpretersOwn) {
    TestSandbox box;
    const std::string stock = stockReport(kPatternCases);
    // report() adds this entry after its loop, so finding it shows that the stock interpreter got
    // through all the patterns. An error text in its place stops the test here, before two equal
    // failures could pass for agreement.
    ASSERT_NE(stock.find("gsub bad"), std::string::npos) << stock;
    // Compares the whole report at once. Each line starts with the number of its case and the
    // function used, so a difference in the output leads straight to the entry in the table.
    EXPECT_EQ(reportOf(box.L(), kPatternCases), stock);
}

// Runs every entry of kNumberCases under pcall and compares values and error messages alike. For
// table.insert at position 2.9 the position truncates to 2, and changed() returns the altered
// table, shown as "true {1=a 2=x 3=b 4=c}". text() sorts the keys because pairs promises no order,
// and writes functions as a bare word because their addresses differ between states. The
// math.random case sets its seed just before drawing, so both interpreters start from the same
// point.
TEST(StdlibParity, NumberArgumentsInRangeMatchTheInterpretersOwn) {
    // Has to be a new sandbox. Some cases print settings that were in force before them: the first
    // collectgarbage('setpause', 150) returns the initial pause, which must equal that of the
    // fresh stock state, and the next call returns 150.
    TestSandbox box;
    const std::string stock = stockReport(kNumberCases);
    // The second case is select('#') with nothing after it, which gives 0 and so the line "2 true
    // 0". The line break in front requires a first line and the one behind requires a third, so a
    // bare error message cannot match.
    ASSERT_NE(stock.find("\n2 true 0\n"), std::string::npos) << stock;
    EXPECT_EQ(reportOf(box.L(), kNumberCases), stock);
}

// Holds the sandbox's table.sort to the same final order as the stock one, including the order
// among equal keys, and to the same error messages. The chunk is loaded anew in each state, so its
// generator starts from the same seed both times.
TEST(StdlibParity, SortMatchesTheInterpretersOwn) {
    TestSandbox box;
    const std::string stock = stockReport(kSortCases);
    // 1000 is the last size in the list, so its label shows that the stock interpreter finished
    // every sort before the error cases. A chunk that failed to load or run would have no such
    // label.
    ASSERT_NE(stock.find("1000: "), std::string::npos) << stock;
    EXPECT_EQ(reportOf(box.L(), kSortCases), stock);
}

}  // namespace
}  // namespace kl

