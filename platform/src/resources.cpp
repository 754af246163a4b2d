// The Resource Manager over the host-side resource file, a JSON document
// (resources/README.md describes it). The whole file is read and checked
// when the host names it; GetResource then loads each resource once into a
// Memory Manager handle as its native record: a 'DLOG' as a DialogTemplate,
// a 'DITL' as a TBItemList, a 'WDEF' as the bytes of its style name.

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "toolbox_internal.h"

namespace {

using nlohmann::json;

// Turns a JSON resource file into byte images of native records and hands them out as handles.
// ReadResourceFile fills a fresh ResourceFile, with Checker throwing FieldError at the first bad
// field; TBSetResourceFile puts the result in TheFile only once the whole file has passed, so a
// failed read leaves the previous file in use. LoadResource then finds a record by type and id,
// copies its bytes into a handle and remembers that handle for later calls. gResError holds the
// outcome that ResError reports.
const OSType kDLOG = TB_FOURCC('D', 'L', 'O', 'G');
const OSType kDITL = TB_FOURCC('D', 'I', 'T', 'L');
const OSType kWDEF = TB_FOURCC('W', 'D', 'E', 'F');

// A resource as the file gives it, ready to be made into a handle.
struct Resource {
    // Kept after loading, because LoadResource copies from it again when the handle was disposed
    // of or is purgeable.
    std::vector<char> data;
    // Callers hold this same handle and may dispose of it, so it is tested with TBIsHandle before
    // use.
    Handle loaded = nullptr;
};

struct ResourceFile {
    std::string path;
    // Keyed by type and id together, so a 'DLOG' and a 'DITL' may share an id.
    std::map<std::pair<OSType, int16_t>, Resource> resources;
};

// Empty until a file has been accepted, so a lookup before that ends in resNotFound.
ResourceFile& TheFile()
{
    static ResourceFile file;
    return file;
}

OSErr gResError = noErr;

// A field that fails its check: where, and what was wanted.
struct FieldError {
    std::string where;
    std::string what;
};

// Checks the fields of one record; where_ names that record at the head of its error messages.
class Checker {
public:
    explicit Checker(std::string where) : where_(std::move(where)) {}
    const std::string& where() const { return where_; }

    // An empty field name leaves out the field part, for faults of the record as a whole. Since it
    // does not return, the checks that call it need no return value of their own after a failure.
    [[noreturn]] void fail(const std::string& field, const std::string& what) const
    {
        throw FieldError{where_ + (field.empty() ? "" : ", field '" + field + "'"), what};
    }

    // Refuses unknown names, so that a misspelt optional field is reported instead of quietly
    // taking its default. "comment" is accepted in any record checked here.
    void onlyFields(const json& object, std::initializer_list<const char*> allowed) const
    {
        for (auto it = object.begin(); it != object.end(); ++it) {
            bool known = it.key() == "comment";
            for (const char* name : allowed)
                known = known || it.key() == name;
            if (!known)
                fail(it.key(), "is not a field of this record");
        }
    }

    int16_t int16(const json& object, const char* field, std::optional<int16_t> fallback = std::nullopt) const
    {
        if (!object.contains(field)) {
            if (fallback)
                return *fallback;
            fail(field, "is missing");
        }
        return int16Value(object.at(field), field);
    }

    int16_t int16Value(const json& value, const std::string& field) const
    {
        if (!value.is_number_integer())
            fail(field, "must be an integer");
        // Read wide and tested before narrowing; 40000 cast straight to 16 bits would become
        // -25536.
        const auto n = value.get<int64_t>();
        if (n < -32768 || n > 32767)
            fail(field, "must lie between -32768 and 32767, not " + std::to_string(n));
        return static_cast<int16_t>(n);
    }

    bool boolean(const json& object, const char* field, bool fallback) const
    {
        if (!object.contains(field))
            return fallback;
        if (!object.at(field).is_boolean())
            fail(field, "must be true or false");
        return object.at(field).get<bool>();
    }

    // A missing optional field gives the empty string, the same as one given empty.
    std::string text(const json& object, const char* field, bool required) const
    {
        if (!object.contains(field)) {
            if (required)
                fail(field, "is missing");
            return {};
        }
        if (!object.at(field).is_string())
            fail(field, "must be a string");
        std::string s = object.at(field).get<std::string>();
        // The limit counts bytes, not characters, because PutPascal stores the length in a single
        // byte; an accented letter in UTF-8 takes two or more.
        if (s.size() > 255)
            fail(field, "holds " + std::to_string(s.size()) + " bytes; at most 255 fit");
        return s;
    }

    Rect rect(const json& object, const char* field) const
    {
        if (!object.contains(field))
            fail(field, "is missing");
        const json& value = object.at(field);
        if (!value.is_array() || value.size() != 4)
            fail(field, "must be an array of four integers: top, left, bottom, right");
        // Braces evaluate from left to right, so the first bad number is the one reported. Equal
        // edges pass the test below: an empty rectangle is allowed.
        Rect r{int16Value(value[0], field), int16Value(value[1], field), int16Value(value[2], field),
               int16Value(value[3], field)};
        if (r.bottom < r.top || r.right < r.left)
            fail(field, "has its bottom above its top or its right left of its left");
        return r;
    }

private:
    std::string where_;
};

// Writes a length byte and then the text, with no terminator. The string must be at most 255
// bytes, which Checker::text ensures, and out needs room for one byte more than the string.
void PutPascal(unsigned char* out, const std::string& s)
{
    out[0] = static_cast<unsigned char>(s.size());
    std::memcpy(out + 1, s.data(), s.size());
}

std::vector<char> DialogTemplateOf(const json& r, const Checker& check)
{
    check.onlyFields(r, {"type", "id", "name", "bounds", "procID", "visible", "goAway", "refCon", "items", "title"});
    // type, id and name are allowed here because ReadResourceFile deals with them; the other
    // record makers list them for the same reason.
    DialogTemplate t{};
    t.boundsRect = check.rect(r, "bounds");
    t.procID = check.int16(r, "procID");
    t.visible = check.boolean(r, "visible", true) ? kTrue : kFalse;
    t.goAwayFlag = check.boolean(r, "goAway", false) ? kTrue : kFalse;
    // Checked by hand because the field is 32 bits wide and int16 would refuse larger values; when
    // absent it stays 0.
    if (r.contains("refCon")) {
        if (!r.at("refCon").is_number_integer())
            check.fail("refCon", "must be an integer");
        t.refCon = static_cast<int32_t>(r.at("refCon").get<int64_t>());
    }
    // The item list is not looked up here, so a 'DLOG' may stand before its 'DITL' in the file.
    t.itemsID = check.int16(r, "items");
    PutPascal(t.title, check.text(r, "title", false));
    std::vector<char> data(sizeof(DialogTemplate));
    std::memcpy(data.data(), &t, sizeof t);
    return data;
}

// Builds the list as one block: the head of TBItemList up to its items, then the item records back
// to back. The record already has room for one item, so three items add the size of two.
std::vector<char> ItemListOf(const json& r, const Checker& check)
{
    check.onlyFields(r, {"type", "id", "name", "items"});
    if (!r.contains("items") || !r.at("items").is_array())
        check.fail("items", "must be an array of items");
    const json& items = r.at("items");
    if (items.size() > 255)
        check.fail("items", "holds more than 255 items");
    const size_t count = items.size();
    // The count, then the items one after the other; a list without items
    // still takes the record's full size.
    const size_t size = sizeof(TBItemList) + (count > 0 ? count - 1 : 0) * sizeof(TBItemTemplate);
    std::vector<char> data;
    data.reserve(size);
    const auto append = [&data](const void* bytes, size_t n) {
        const char* first = static_cast<const char*>(bytes);
        data.insert(data.end(), first, first + n);
    };
    TBItemList list{};
    list.count = static_cast<int16_t>(count);
    append(&list, offsetof(TBItemList, items));
    for (size_t i = 0; i < count; ++i) {
        const json& item = items[i];
        // Used only when the entry is not an object, and counts from 0 as JSON does; itemCheck
        // below counts items from 1.
        const std::string name = "items[" + std::to_string(i) + "]";
        if (!item.is_object())
            check.fail(name, "must be an object");
        const Checker itemCheck(check.where() + ", item " + std::to_string(i + 1));
        itemCheck.onlyFields(item, {"kind", "box", "text", "enabled"});
        const std::string kind = itemCheck.text(item, "kind", true);
        int16_t type = 0;
        // Buttons, checkboxes and radio buttons start enabled; text and user items are disabled
        // unless the file says "enabled": true.
        bool enabledByDefault = true;
        if (kind == "button")
            type = ctrlItem + btnCtrl;
        else if (kind == "checkbox")
            type = ctrlItem + chkCtrl;
        else if (kind == "radio")
            type = ctrlItem + radCtrl;
        else if (kind == "text") {
            type = statText;
            enabledByDefault = false;
        } else if (kind == "user") {
            type = userItem;
            enabledByDefault = false;
        } else
            itemCheck.fail("kind", "must be button, checkbox, radio, text or user, not '" + kind + "'");
        // Zeroed first, so the bytes after a short text are 0 and not leftovers.
        TBItemTemplate t{};
        t.box = itemCheck.rect(item, "box");
        if (!itemCheck.boolean(item, "enabled", enabledByDefault))
            type = static_cast<int16_t>(type | itemDisable);
        t.type = type;
        PutPascal(t.text, itemCheck.text(item, "text", false));
        append(&t, sizeof t);
    }
    // Fills up with zeros to the reserved size; for a list without items this adds the room of the
    // one item the record declares.
    data.resize(size);
    return data;
}

// The bytes carry neither length nor terminator, so a reader has to take the length from the
// handle's size.
std::vector<char> WindowDefinitionOf(const json& r, const Checker& check)
{
    check.onlyFields(r, {"type", "id", "name", "style"});
    const std::string style = check.text(r, "style", true);
    return std::vector<char>(style.begin(), style.end());
}

// Line and column (from 1) of a byte offset in text.
std::pair<size_t, size_t> LineColumn(const std::string& text, size_t offset)
{
    size_t line = 1, column = 1;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return {line, column};
}

// A null or zero-sized buffer is skipped; a longer text is cut to fit and still terminated.
void PutMessage(char* message, size_t size, const std::string& text)
{
    if (message != nullptr && size > 0)
        std::snprintf(message, size, "%s", text.c_str());
}

// Reads and checks the whole file; on failure returns false with one line.
bool ReadResourceFile(const std::string& path, ResourceFile& out, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot open the resource file: " + std::strerror(errno);
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    // The text is kept beside the parsed document because LineColumn needs it when parsing fails.
    const std::string text = buffer.str();
    json document;
    try {
        document = json::parse(text);
    } catch (const json::parse_error& e) {
        // The parser's byte counts from 1 and points at the byte it stopped on.
        const size_t offset = e.byte > 0 ? e.byte - 1 : 0;
        const auto [line, column] = LineColumn(text, offset);
        std::string what = e.what();
        // Keeps only what follows the last colon and space, dropping the library's prefix, since
        // the line and column are already given.
        const size_t colon = what.rfind(": ");
        if (colon != std::string::npos)
            what = what.substr(colon + 2);
        error = path + ": line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + what;
        return false;
    }
    try {
        const Checker top("the top level");
        if (!document.is_object())
            top.fail("", "must be an object with a 'resources' array");
        top.onlyFields(document, {"format", "resources"});
        if (!document.contains("resources") || !document.at("resources").is_array())
            top.fail("resources", "must be an array of resources");
        const json& list = document.at("resources");
        for (size_t i = 0; i < list.size(); ++i) {
            const json& r = list[i];
            // Until type and id have been read, an entry can only be named by its place in the
            // list, from 1; after that check names it by both.
            const Checker entry("resource " + std::to_string(i + 1));
            if (!r.is_object())
                entry.fail("", "must be an object");
            const std::string typeName = entry.text(r, "type", true);
            const int16_t id = entry.int16(r, "id");
            const Checker check("resource '" + typeName + "' " + std::to_string(id));
            // Must come before the four characters are picked out below.
            if (typeName.size() != 4)
                check.fail("type", "must be four characters");
            const OSType type = TB_FOURCC(typeName[0], typeName[1], typeName[2], typeName[3]);
            Resource resource;
            if (type == kDLOG)
                resource.data = DialogTemplateOf(r, check);
            else if (type == kDITL)
                resource.data = ItemListOf(r, check);
            else if (type == kWDEF)
                resource.data = WindowDefinitionOf(r, check);
            else
                check.fail("type", "must be DLOG, DITL or WDEF");
            // Checked but not stored: resources are found by type and id alone.
            if (r.contains("name"))
                check.text(r, "name", false);
            // emplace does not replace an entry, so a repeated type and id is reported instead of
            // hiding the first one.
            if (!out.resources.emplace(std::make_pair(type, id), std::move(resource)).second)
                check.fail("", "appears twice");
        }
    } catch (const FieldError& e) {
        error = path + ": " + e.where + ": " + e.what;
        // out may already hold the entries before the bad one, so the caller has to discard it
        // after a failure.
        return false;
    } catch (const json::exception& e) {
        error = path + ": " + e.what();
        return false;
    }
    // Set only on success, so a path in the result means that the whole file passed.
    out.path = path;
    return true;
}

// Disposes of the handles that are still live; a caller may have disposed of one already. Handles
// obtained from GetResource must not be used after this.
void ReleaseLoaded(ResourceFile& file)
{
    for (auto& entry : file.resources) {
        if (entry.second.loaded != nullptr && TBIsHandle(entry.second.loaded))
            DisposeHandle(entry.second.loaded);
        entry.second.loaded = nullptr;
    }
}

} // namespace

namespace tb {

void SetResError(OSErr code)
{
    gResError = code;
}

// Repeated calls return the same handle while it lives. If it is unpurgeable it comes back
// untouched, with the caller's changes; if purgeable, its contents are copied afresh from the
// file's data.
Handle LoadResource(OSType type, int16_t id)
{
    ResourceFile& file = TheFile();
    const auto it = file.resources.find({type, id});
    if (it == file.resources.end()) {
        gResError = resNotFound;
        return nullptr;
    }
    Resource& resource = it->second;
    if (resource.loaded != nullptr && !TBIsHandle(resource.loaded))
        resource.loaded = nullptr; // someone disposed of it; load it anew
    if (resource.loaded == nullptr) {
        resource.loaded = NewHandle(static_cast<Size>(resource.data.size()));
        if (resource.loaded == nullptr) {
            gResError = memFullErr;
            return nullptr;
        }
        std::memcpy(*resource.loaded, resource.data.data(), resource.data.size());
        // Resources load purgeable; a caller that changes one makes it unpurgeable.
        HPurge(resource.loaded);
    } else if (TBIsPurgeable(resource.loaded)) {
        // A purgeable copy may have been purged and read again: it holds
        // the file's data, not the changes a caller made to it earlier.
        std::memcpy(*resource.loaded, resource.data.data(), resource.data.size());
    }
    gResError = noErr;
    return resource.loaded;
}

} // namespace tb

extern "C" {

// TBScrambleHeap runs before the lookup, even when the resource turns out to be missing or already
// loaded; tb::LoadResource does the same work without that step.
Handle GetResource(OSType theType, int16_t theID)
{
    TBScrambleHeap();
    return tb::LoadResource(theType, theID);
}

// Reading the code does not clear it; it stands until the next load or SetResError.
OSErr ResError(void)
{
    return gResError;
}

OSErr TBSetResourceFile(const char* path, char* message, size_t messageSize)
{
    ResourceFile fresh;
    std::string error;
    // The null test comes first, so ReadResourceFile is not called without a path.
    if (path == nullptr || !ReadResourceFile(path, fresh, error)) {
        PutMessage(message, messageSize, path == nullptr ? "no resource file named" : error);
        return paramErr;
    }
    ResourceFile& file = TheFile();
    // Must come before the assignment: the old entries hold the record of their handles, and
    // replacing them first would leave those handles undisposed.
    ReleaseLoaded(file);
    file = std::move(fresh);
    PutMessage(message, messageSize, "");
    return noErr;
}

const char* TBResourceFilePath(void)
{
    // The pointer leads into the stored path, so it holds only until another file is set or this
    // one is closed. Without a file it is an empty string.
    return TheFile().path.c_str();
}

// Returns to the state before any file was set; handles already given out are disposed of.
void TBCloseResourceFile(void)
{
    ResourceFile& file = TheFile();
    ReleaseLoaded(file);
    file = ResourceFile{};
}

} // extern "C"
