#pragma once
// Conversions between the service's data and a logic's Lua values.
//
// Pushing (service data -> Lua) may raise Lua errors (out of memory): call those functions
// inside a protected call or a host function. They hold no C++ objects with destructors while
// the interpreter may raise, so the raise is safe wherever it lands.
//
// Reading (Lua -> service data) never raises, as long as the caller has reserved
// kReadStackSlots free stack slots first (luaL_checkstack, before creating any C++ value):
// growing the stack is the one thing that could raise. Tables are read raw (no metamethod
// runs). A table that contains itself, one nested more than kMaxNesting levels deep, or one
// whose converted form would outgrow the logic's memory limit (shared sub-tables are copied
// each time they appear) is an error, never a crash.

#include <string_view>

#include <lua5.1/lua.hpp>

#include "common/error.hpp"
#include "common/plain.hpp"
#include "common/yaml/yaml_node.hpp"
#include "hub/wire.hpp"
#include "service/logic_config.hpp"

namespace kl {

// Nesting levels a converted value may have; the JSON reader's own limit, so every payload
// that arrives can be handed to a script and published back.
inline constexpr int kMaxNesting = 1024;
// Free stack slots the readers need: two per level of nesting, and a few for the envelope.
inline constexpr int kReadStackSlots = 2 * kMaxNesting + 8;

// Pushes a new table describing `env`, as an envelope handler receives it.
void envelopeToLua(lua_State* L, const Envelope& env);

// Pushes a new table describing the logic's configuration, as Korvelund.config returns it.
void configToLua(lua_State* L, const LogicConfig& cfg);

// Pushes the Lua value of plain data: nil for null; arrays keep each element's position
// (a null leaves a hole); object members whose value is null are left out.
void plainToLua(lua_State* L, const PlainValue& value);

// Pushes the Lua value of a JSON text, as plainToLua would push its plain data. False, pushing
// nothing, when the text is not one JSON value.
bool jsonToLua(lua_State* L, std::string_view json);

// Pushes the Lua value of a YAML node: as plainToLua, with integers rounded to the nearest
// double, and nil for timestamps and for mappings whose keys are not all texts.
void yamlValueToLua(lua_State* L, const yaml::Node& node);

// The plain data yamlValueToLua pushes (nil as null).
PlainValue yamlToPlain(const yaml::Node& node);

// The plain data of the Lua value at `index`: nil and values with no counterpart (functions,
// userdata, threads) give null; tables go through luaTableToPlain.
Result<PlainValue> luaToPlain(lua_State* L, int index);

// The table at `index` as an array (a proper sequence of at least one element) or an object
// (everything else, the empty table included). Object keys: strings as they are, numbers by
// numberText, keys of any other type as the empty text.
Result<PlainValue> luaTableToPlain(lua_State* L, int index);

// The envelope that the table at `index` describes, its payload encoded as JSON. Fails with
// "payload: %w" when the payload cannot be encoded, and "persistent_meta: %w" or
// "payload: %w" when a table cannot be read (see above).
Result<Envelope> luaToEnvelope(lua_State* L, int index);

}  // namespace kl
