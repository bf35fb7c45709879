// Lua -> service data: plain data and the envelope a script publishes. These functions build
// C++ values while they read, so they must never raise: they only use calls that cannot fail
// (raw reads, lua_next over a table they do not change, lua_tolstring on strings only) and
// report every problem as an error value.

#include "logic/value_bridge.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/text.hpp"
#include "lua/lua_host.hpp"

namespace kl {

namespace {

std::string_view stringAt(lua_State* L, int index) {
    std::size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    return {text, length};
}

int absoluteIndex(lua_State* L, int index) {
    return index > 0 || index <= LUA_REGISTRYINDEX ? index : lua_gettop(L) + index + 1;
}

// One conversion: the tables on the way down (to find cycles) and what the result may still
// take in bytes. Shared sub-tables are copied each time they appear, so without the budget a
// few dozen tables nesting each other twice over would ask for more memory than exists.
class Reader {
public:
    explicit Reader(lua_State* L) : L_(L), budget_(hostOf(L).memory->limit) {}

    Status value(int index, PlainValue& out, int depth) {
        if (!spend(sizeof(PlainValue))) return tooLarge();
        switch (lua_type(L_, index)) {
        case LUA_TBOOLEAN: out = lua_toboolean(L_, index) != 0; return {};
        case LUA_TNUMBER: out = static_cast<double>(lua_tonumber(L_, index)); return {};
        case LUA_TSTRING: {
            const std::string_view text = stringAt(L_, index);
            if (!spend(text.size())) return tooLarge();
            out = std::string(text);
            return {};
        }
        case LUA_TTABLE: return table(index, out, depth + 1);
        default: out = nullptr; return {};  // nil, functions, userdata, threads
        }
    }

    Status table(int index, PlainValue& out, int depth) {
        index = absoluteIndex(L_, index);
        if (depth > kMaxNesting) return failf("table nested more than {} levels deep", kMaxNesting);
        const void* self = lua_topointer(L_, index);
        for (const void* outer : path_) {
            if (outer == self) return fail("table refers to itself");
        }
        if (lua_checkstack(L_, 2) == 0) return fail("table nested too deeply for the interpreter's stack");

        path_.push_back(self);
        const std::size_t length = lua_objlen(L_, index);
        Status s = length >= 1 && isSequence(index, length) ? array(index, length, out, depth)
                                                             : object(index, out, depth);
        path_.pop_back();
        return s;
    }

private:
    Status array(int index, std::size_t length, PlainValue& out, int depth) {
        if (length > budget_ / sizeof(PlainValue)) return tooLarge();
        PlainArray& items = out.value.emplace<PlainArray>(length);
        for (std::size_t i = 0; i < length; ++i) {
            lua_rawgeti(L_, index, static_cast<int>(i + 1));
            Status s = value(-1, items[i], depth);
            lua_pop(L_, 1);
            if (!s) return s;
        }
        return {};
    }

    Status object(int index, PlainValue& out, int depth) {
        PlainObject& members = out.value.emplace<PlainObject>();
        lua_pushnil(L_);
        while (lua_next(L_, index) != 0) {
            std::string key = keyText(-2);
            if (!spend(key.size())) {
                lua_pop(L_, 2);
                return tooLarge();
            }
            // Of several keys with the same text, the one met last stays.
            Status s = value(-1, members[std::move(key)], depth);
            lua_pop(L_, 1);
            if (!s) {
                lua_pop(L_, 1);
                return s;
            }
        }
        return {};
    }

    // True when the table's entries are exactly the keys 1 to `length`. Counting the entries
    // alone is not enough: {10, nil, 30, n = 1} has three entries and a length of 3, and
    // reading it as an array would lose n.
    bool isSequence(int index, std::size_t length) {
        std::size_t count = 0;
        lua_pushnil(L_);
        while (lua_next(L_, index) != 0) {
            const double key = lua_type(L_, -2) == LUA_TNUMBER ? lua_tonumber(L_, -2) : 0;
            if (!(key >= 1 && key <= static_cast<double>(length) && key == std::floor(key))) {
                lua_pop(L_, 2);
                return false;
            }
            ++count;
            lua_pop(L_, 1);
        }
        return count == length;
    }

    // lua_tolstring would turn a number key into a string in place and break the traversal,
    // so numbers get their text here.
    std::string keyText(int index) {
        switch (lua_type(L_, index)) {
        case LUA_TSTRING: return std::string(stringAt(L_, index));
        case LUA_TNUMBER: return numberText(lua_tonumber(L_, index));
        default: return {};
        }
    }

    bool spend(std::size_t bytes) {
        if (bytes > budget_) return false;
        budget_ -= bytes;
        return true;
    }

    std::unexpected<Error> tooLarge() const {
        return failf("value larger than the logic's memory limit ({} bytes)", hostOf(L_).memory->limit);
    }

    lua_State* L_;
    std::size_t budget_;
    std::vector<const void*> path_;
};

// A string as it is, a number by numberText, anything else as the empty text.
std::string textField(lua_State* L, int index) {
    switch (lua_type(L, index)) {
    case LUA_TSTRING: return std::string(stringAt(L, index));
    case LUA_TNUMBER: return numberText(lua_tonumber(L, index));
    default: return {};
    }
}

// Truncated toward zero; NaN gives 0 and values beyond the range the nearest end of it.
std::int64_t truncatedInteger(double value) {
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (std::isnan(value)) return 0;
    if (value >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
    if (value < -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// A number, or a string the interpreter reads as one (" 0x10 ", "1e3"); anything else gives 0.
std::int64_t integerField(lua_State* L, int index) {
    const int type = lua_type(L, index);
    if (type != LUA_TNUMBER && (type != LUA_TSTRING || lua_isnumber(L, index) == 0)) return 0;
    return truncatedInteger(lua_tonumber(L, index));
}

enum class Field { none, id, type, version, source, topic, ts, seq, ttl, durable, persistentMeta, payload };

Field fieldOf(std::string_view key) {
    static constexpr std::pair<std::string_view, Field> kFields[] = {
        {"id", Field::id},         {"type", Field::type},
        {"version", Field::version}, {"source", Field::source},
        {"topic", Field::topic},   {"ts", Field::ts},
        {"seq", Field::seq},       {"ttl", Field::ttl},
        {"durable", Field::durable}, {"persistent_meta", Field::persistentMeta},
        {"payload", Field::payload},
    };
    for (const auto& [name, field] : kFields) {
        if (name == key) return field;
    }
    return Field::none;
}

Status readPersistentMeta(lua_State* L, int index, Envelope& env) {
    if (lua_type(L, index) != LUA_TTABLE) return {};
    Result<PlainValue> meta = luaTableToPlain(L, index);
    if (!meta) return wrapped("persistent_meta", meta.error());
    if (PlainObject* object = std::get_if<PlainObject>(&meta->value)) env.persistentMeta = std::move(*object);
    return {};
}

Status readPayload(lua_State* L, int index, Envelope& env) {
    Result<PlainValue> payload = luaToPlain(L, index);
    if (!payload) return wrapped("payload", payload.error());
    Result<std::string> json = plainToJson(*payload);
    if (!json) return wrapped("payload", json.error());
    env.payload = std::move(*json);
    return {};
}

// Fills the field that the entry on top of the stack (key at -2, value at -1) names.
Status readEntry(lua_State* L, Envelope& env) {
    if (lua_type(L, -2) != LUA_TSTRING) return {};
    const int value = lua_gettop(L);
    switch (fieldOf(stringAt(L, -2))) {
    case Field::id: env.id = textField(L, value); break;
    case Field::type: env.type = textField(L, value); break;
    case Field::version: env.version = textField(L, value); break;
    case Field::source: env.source = textField(L, value); break;
    case Field::topic: env.topic = textField(L, value); break;
    case Field::ts: env.ts = integerField(L, value); break;
    case Field::seq: env.seq = integerField(L, value); break;
    case Field::ttl: env.ttl = integerField(L, value); break;
    case Field::durable: env.durable = lua_toboolean(L, value) != 0; break;
    case Field::persistentMeta: return readPersistentMeta(L, value, env);
    case Field::payload: return readPayload(L, value, env);
    case Field::none: break;
    }
    return {};
}

}  // namespace

Result<PlainValue> luaToPlain(lua_State* L, int index) {
    const int top = lua_gettop(L);
    PlainValue out;
    Status s = Reader(L).value(absoluteIndex(L, index), out, 0);
    lua_settop(L, top);
    if (!s) return std::unexpected(s.error());
    return out;
}

Result<PlainValue> luaTableToPlain(lua_State* L, int index) {
    const int top = lua_gettop(L);
    PlainValue out;
    Status s = Reader(L).table(index, out, 1);
    lua_settop(L, top);
    if (!s) return std::unexpected(s.error());
    return out;
}

Result<Envelope> luaToEnvelope(lua_State* L, int index) {
    index = absoluteIndex(L, index);
    if (lua_type(L, index) != LUA_TTABLE) return fail("expected a table");
    const int top = lua_gettop(L);
    Envelope env;
    env.payload = "{}";  // no payload, or a nil one
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        Status s = readEntry(L, env);
        lua_pop(L, 1);
        if (!s) {
            lua_settop(L, top);
            return std::unexpected(s.error());
        }
    }
    return env;
}

}  // namespace kl
