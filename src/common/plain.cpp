/*
 * Converts parsed JSON into plain values and writes plain values back as JSON text. Reading walks
 * the simdjson DOM directly, or goes by the values' texts when the document is marked as holding
 * wide integers. Writing visits each value's variant and recurses through writePlain for arrays
 * and objects.
 */
#include "common/plain.hpp"

#include "common/json/json_reader.hpp"
#include "common/json/json_writer.hpp"

namespace kl {

namespace {

PlainValue fromElement(simdjson::dom::element element) {
    using Type = simdjson::dom::element_type;
    switch (element.type()) {
        case Type::NULL_VALUE: return nullptr;
        // The unchecked getters rely on the case label having already established the type.
        case Type::BOOL: return element.get_bool().value_unsafe();
        case Type::INT64:
        case Type::UINT64:
        // Integers are converted to double here too, so beyond 2^53 they may be rounded:
        // 9007199254740993 becomes 9007199254740992.
        case Type::DOUBLE: return element.get_double().value_unsafe();
        case Type::STRING: return std::string(element.get_string().value_unsafe());
        case Type::ARRAY: {
            simdjson::dom::array items;
            if (element.get_array().get(items)) return nullptr;
            PlainArray array;
            array.reserve(items.size());
            for (simdjson::dom::element item : items) {
                array.push_back(fromElement(item));
            }
            return array;
        }
        case Type::OBJECT: {
            simdjson::dom::object members;
            if (element.get_object().get(members)) return nullptr;
            PlainObject object;
            for (const auto [key, item] : members) {
                object.insert_or_assign(std::string(key), fromElement(item));  // the last duplicate wins
            }
            return object;
        }
    }
    return nullptr;
}

struct PlainWriter {
    JsonWriter& writer;
    void operator()(std::nullptr_t) const { writer.null(); }
    void operator()(bool b) const { writer.boolean(b); }
    void operator()(double d) const { writer.number(d); }
    void operator()(const std::string& s) const { writer.string(s); }
    void operator()(const PlainArray& array) const {
        writer.beginArray();
        for (const PlainValue& item : array) writePlain(writer, item);
        writer.endArray();
    }
    void operator()(const PlainObject& object) const {
        writer.beginObject();
        for (const auto& [key, item] : object) {
            writer.key(key);
            writePlain(writer, item);
        }
        writer.endObject();
    }
};

// The slower walk for documents with integers beyond 64 bits, whose DOM holds null placeholders:
// it goes by the values' texts so that each such integer becomes its nearest double.
PlainValue fromValueText(const JsonValue& value) {
    // This test comes first because the DOM shows such an integer as null, and the fallback at the
    // end would return that null.
    if (value.isWideInteger()) return wideIntegerValue(value.text);
    if (value.isArray()) {
        PlainArray array;
        for (const JsonValue item : JsonElements(value)) array.push_back(fromValueText(item));
        return array;
    }
    if (value.isObject()) {
        PlainObject object;
        for (const JsonMember member : JsonMembers(value)) {
            object.insert_or_assign(std::string(member.key), fromValueText(member.value));
        }
        return object;
    }
    // What remains is a scalar whose DOM element holds its real value, so the fast path's
    // conversion serves.
    return fromElement(value.element);
}

}  // namespace

PlainValue plainFromJson(const JsonValue& value) {
    return value.wideIntegers ? fromValueText(value) : fromElement(value.element);
}

// The variant's current alternative picks the PlainWriter overload; nested items come back through
// here with the same writer.
void writePlain(JsonWriter& writer, const PlainValue& value) { std::visit(PlainWriter{writer}, value.value); }

Result<std::string> plainToJson(const PlainValue& value) {
    std::string out;
    JsonWriter writer(out);
    writePlain(writer, value);
    // Errors gather in the writer during the walk, so one check at the end covers every nested
    // value, and partial text is not returned.
    if (!writer.ok()) return std::unexpected(writer.status().error());
    return out;
}

}  // namespace kl
