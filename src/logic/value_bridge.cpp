// Service data -> Lua: the envelope table and plain data. Everything here may raise a Lua
// error (out of memory, a stack that cannot grow), so no function holds a C++ object with a
// destructor across a call into the interpreter: the values pushed are owned by the caller,
// and the payload is walked straight from the parser's document, which lives in a per-thread
// parser rather than on the stack.

#include "logic/value_bridge.hpp"

#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

#include "common/json/json_reader.hpp"
#include "common/json/json_tree.hpp"

namespace kl {

namespace {

static_assert(std::is_trivially_destructible_v<JsonValue>);
static_assert(std::is_trivially_destructible_v<JsonMembers::iterator>);
static_assert(std::is_trivially_destructible_v<JsonElements::iterator>);
static_assert(std::is_trivially_destructible_v<std::optional<JsonValue>>);
static_assert(std::is_trivially_destructible_v<JsonTree::Node>);

const char* const kTooDeep = "value nested too deeply";

void checkNesting(lua_State* L, int depth) {
    if (depth > kMaxNesting) luaL_error(L, "value nested more than %d levels deep", kMaxNesting);
    luaL_checkstack(L, 3, kTooDeep);
}

void pushText(lua_State* L, std::string_view text) { lua_pushlstring(L, text.data(), text.size()); }

void setText(lua_State* L, const char* key, std::string_view text) {
    pushText(L, text);
    lua_setfield(L, -2, key);
}

void setNumber(lua_State* L, const char* key, double value) {
    lua_pushnumber(L, value);
    lua_setfield(L, -2, key);
}

void pushPlain(lua_State* L, const PlainValue& value, int depth);

void pushPlainArray(lua_State* L, const PlainArray& array, int depth) {
    checkNesting(L, depth);
    lua_createtable(L, static_cast<int>(array.size()), 0);
    int position = 0;
    for (const PlainValue& item : array) {
        ++position;
        if (std::holds_alternative<std::nullptr_t>(item.value)) continue;  // a hole keeps later positions
        pushPlain(L, item, depth + 1);
        lua_rawseti(L, -2, position);
    }
}

void pushPlainObject(lua_State* L, const PlainObject& object, int depth) {
    checkNesting(L, depth);
    lua_createtable(L, 0, static_cast<int>(object.size()));
    for (const auto& [key, item] : object) {
        if (std::holds_alternative<std::nullptr_t>(item.value)) continue;
        pushText(L, key);
        pushPlain(L, item, depth + 1);
        lua_rawset(L, -3);
    }
}

void pushPlain(lua_State* L, const PlainValue& value, int depth) {
    if (const bool* b = std::get_if<bool>(&value.value)) {
        lua_pushboolean(L, *b);
    } else if (const double* d = std::get_if<double>(&value.value)) {
        lua_pushnumber(L, *d);
    } else if (const std::string* s = std::get_if<std::string>(&value.value)) {
        pushText(L, *s);
    } else if (const PlainArray* a = std::get_if<PlainArray>(&value.value)) {
        pushPlainArray(L, *a, depth);
    } else if (const PlainObject* o = std::get_if<PlainObject>(&value.value)) {
        pushPlainObject(L, *o, depth);
    } else {
        lua_pushnil(L);
    }
}

// A parsed document, walked from simdjson's DOM: the fast path, for documents whose integers
// all fit 64 bits. Every number becomes a double, as plain data has it.
void pushElement(lua_State* L, simdjson::dom::element element, int depth) {
    using Type = simdjson::dom::element_type;
    switch (element.type()) {
    case Type::BOOL: lua_pushboolean(L, element.get_bool().value_unsafe()); return;
    case Type::INT64:
    case Type::UINT64:
    case Type::DOUBLE: lua_pushnumber(L, element.get_double().value_unsafe()); return;
    case Type::STRING: pushText(L, element.get_string().value_unsafe()); return;
    case Type::ARRAY: {
        checkNesting(L, depth);
        const simdjson::dom::array items = element.get_array().value_unsafe();
        lua_createtable(L, static_cast<int>(items.size()), 0);
        int position = 0;
        for (simdjson::dom::element item : items) {
            pushElement(L, item, depth + 1);
            lua_rawseti(L, -2, ++position);  // nil for a null: the position stays a hole
        }
        return;
    }
    case Type::OBJECT: {
        checkNesting(L, depth);
        const simdjson::dom::object members = element.get_object().value_unsafe();
        lua_createtable(L, 0, static_cast<int>(members.size()));
        for (simdjson::dom::key_value_pair member : members) {
            pushText(L, member.key);
            pushElement(L, member.value, depth + 1);
            lua_rawset(L, -3);  // in input order: of duplicate keys the last wins, a null removes
        }
        return;
    }
    case Type::NULL_VALUE: break;
    }
    lua_pushnil(L);
}

// The slow path for documents holding integers beyond 64 bits: those stand in the DOM as
// null placeholders, so the walk goes by each value's text to give them their nearest double.
void pushJsonByText(lua_State* L, const JsonValue& value, int depth) {
    if (value.isWideInteger()) {
        lua_pushnumber(L, wideIntegerValue(value.text));
    } else if (value.isArray()) {
        checkNesting(L, depth);
        lua_newtable(L);
        int position = 0;
        for (const JsonValue item : JsonElements(value)) {
            pushJsonByText(L, item, depth + 1);
            lua_rawseti(L, -2, ++position);
        }
    } else if (value.isObject()) {
        checkNesting(L, depth);
        lua_newtable(L);
        for (const JsonMember member : JsonMembers(value)) {
            pushText(L, member.key);
            pushJsonByText(L, member.value, depth + 1);
            lua_rawset(L, -3);
        }
    } else {
        pushElement(L, value.element, depth);
    }
}

// A payload the hub reader has already parsed, shared by every logic that receives it. Walks
// the nodes from `at`, leaving it past the value pushed; the same values as pushElement.
void pushTreeNode(lua_State* L, const JsonTree& tree, std::size_t& at, int depth) {
    const JsonTree::Node& node = tree.nodes()[at++];
    switch (node.kind) {
    case JsonTree::Kind::boolean: lua_pushboolean(L, node.boolean); return;
    case JsonTree::Kind::number: lua_pushnumber(L, node.number); return;
    case JsonTree::Kind::string: pushText(L, tree.text(node)); return;
    case JsonTree::Kind::array:
        checkNesting(L, depth);
        lua_createtable(L, static_cast<int>(node.size), 0);
        for (std::uint32_t i = 1; i <= node.size; ++i) {
            pushTreeNode(L, tree, at, depth + 1);
            lua_rawseti(L, -2, static_cast<int>(i));  // nil for a null: the position stays a hole
        }
        return;
    case JsonTree::Kind::object:
        checkNesting(L, depth);
        lua_createtable(L, 0, static_cast<int>(node.size));
        for (std::uint32_t i = 0; i < node.size; ++i) {
            pushText(L, tree.text(tree.nodes()[at++]));
            pushTreeNode(L, tree, at, depth + 1);
            lua_rawset(L, -3);  // in input order: of duplicate keys the last wins, a null removes
        }
        return;
    case JsonTree::Kind::null: break;
    }
    lua_pushnil(L);
}

// The parsed payload, or nothing when it is not valid JSON. The parser is kept per thread,
// so the document outlives this call and no error value stays on the caller's stack.
std::optional<JsonValue> parsePayload(std::string_view text) {
    thread_local JsonParser parser;
    Result<JsonValue> parsed = parser.parse(text);
    if (!parsed) return std::nullopt;
    return *parsed;
}

// Pushes the payload as a script sees it: an empty table when the envelope has none or it does
// not decode, nil for JSON null.
void pushPayload(lua_State* L, std::string_view raw) {
    const std::optional<JsonValue> parsed = raw.empty() ? std::nullopt : parsePayload(raw);
    if (!parsed) {
        lua_newtable(L);
    } else if (parsed->wideIntegers) {
        pushJsonByText(L, *parsed, 1);
    } else {
        pushElement(L, parsed->element, 1);
    }
}

}  // namespace

void plainToLua(lua_State* L, const PlainValue& value) {
    luaL_checkstack(L, 3, kTooDeep);
    pushPlain(L, value, 1);
}

bool jsonToLua(lua_State* L, std::string_view json) {
    const std::optional<JsonValue> parsed = parsePayload(json);
    if (!parsed) return false;
    luaL_checkstack(L, 3, kTooDeep);
    if (parsed->wideIntegers) {
        pushJsonByText(L, *parsed, 1);
    } else {
        pushElement(L, parsed->element, 1);
    }
    return true;
}

void envelopeToLua(lua_State* L, const Envelope& env) {
    luaL_checkstack(L, 4, kTooDeep);
    lua_createtable(L, 0, 11);
    setText(L, "id", env.id);
    setText(L, "type", env.type);
    setText(L, "version", env.version);
    setNumber(L, "ts", static_cast<double>(env.ts));
    setNumber(L, "seq", static_cast<double>(env.seq));
    setText(L, "source", env.source);
    setText(L, "topic", env.topic);
    lua_pushboolean(L, env.durable);
    lua_setfield(L, -2, "durable");
    setNumber(L, "ttl", static_cast<double>(env.ttl));
    if (!env.persistentMeta.empty()) {
        pushPlainObject(L, env.persistentMeta, 1);
        lua_setfield(L, -2, "persistent_meta");
    }
    if (env.parsedPayload) {
        std::size_t at = 0;
        pushTreeNode(L, *env.parsedPayload, at, 1);
    } else {
        pushPayload(L, env.payload);
    }
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
    } else {
        lua_setfield(L, -2, "payload");
    }
}

}  // namespace kl
