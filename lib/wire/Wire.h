#pragma once
// The messages between the client's connection and the data server's SQL pooler:
// requests, answers, the dataset (field definitions and rows) and the change list.
// docs/wire-protocol.md describes the same format for readers of the wire.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace wire {

inline constexpr const char* kPoolerName = "TServerMetodos.PoolerDB";
inline constexpr const char* kPoolerPath = "/pooler";

enum class FieldType { Integer, LargeInt, Float, Text, Memo, Date, Time, DateTime, Blob, Boolean };

const char* toString(FieldType t);
FieldType fieldTypeFromString(const std::string& s); // throws ProtocolError on an unknown name

// One column of a result, or one field of a change list.
struct FieldDef {
    std::string name;
    FieldType type = FieldType::Text;
    bool primaryKey = false;
    bool required = false;
    int size = 0;      // declared length of text columns, 0 when unbounded or not text
    int precision = 0; // digits of numeric columns when the database declares them
    bool readOnly = false;
    bool autoInc = false;
    std::string table; // origin table of the column, empty for computed columns
};

// A value on the wire: null, integer, floating point, or text. Dates travel as text
// "yyyy-mm-dd", times as "hh:mm:ss", date-times as "yyyy-mm-ddThh:mm:ss", blobs as base64.
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

inline bool isNull(const Value& v)
{
    return std::holds_alternative<std::monostate>(v);
}

// A query parameter: its declared type and its value as text (as typed by the client);
// nullopt is NULL. An empty text for a numeric, date or time parameter is NULL as well.
struct Param {
    std::string name;
    FieldType type = FieldType::Text;
    std::optional<std::string> value;
};

struct DataSet {
    std::vector<FieldDef> fields;
    std::vector<std::vector<Value>> rows; // each row holds one value per field, in field order
};

enum class ChangeKind { Insert, Update, Delete };

// The values of one change record by field name, kept in name order, with lookups and
// iteration as those of a std::map. A change list holds thousands of records that mostly
// carry the same fields: the records read from the wire share one list of names, so a record
// costs one array of values and no copy of the names. A record whose names are shared copies
// them before it adds a name of its own.
class FieldValues {
    using Names = std::vector<std::string>;

    template <bool Const>
    class Iterator {
        using Owner = std::conditional_t<Const, const FieldValues, FieldValues>;
        using Target = std::conditional_t<Const, const Value, Value>;

    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using difference_type = std::ptrdiff_t;
        using value_type = std::pair<std::string, Value>;
        using reference = std::pair<const std::string&, Target&>; // the name, and its value
        using pointer = void;

        Iterator() = default;
        Iterator(Owner* owner, std::size_t at) : owner_(owner), at_(at) {}
        operator Iterator<true>() const { return {owner_, at_}; }

        reference operator*() const { return {(*owner_->names_)[at_], owner_->values_[at_]}; }
        struct Arrow {
            reference entry;
            const reference* operator->() const { return &entry; }
        };
        Arrow operator->() const { return {**this}; }
        Iterator& operator++()
        {
            ++at_;
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator was = *this;
            ++at_;
            return was;
        }
        Iterator& operator--()
        {
            --at_;
            return *this;
        }
        Iterator operator--(int)
        {
            Iterator was = *this;
            --at_;
            return was;
        }
        bool operator==(const Iterator& other) const { return at_ == other.at_ && owner_ == other.owner_; }

    private:
        friend class FieldValues;
        Owner* owner_ = nullptr;
        std::size_t at_ = 0;
    };

public:
    using value_type = std::pair<std::string, Value>;
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;

    FieldValues() = default;
    FieldValues(std::initializer_list<value_type> items);
    FieldValues(const std::map<std::string, Value>& items);

    iterator begin() { return {this, 0}; }
    iterator end() { return {this, values_.size()}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, values_.size()}; }
    std::size_t size() const { return values_.size(); }
    bool empty() const { return values_.empty(); }
    void clear();
    void reserve(std::size_t n) { values_.reserve(n); }

    // Adds the value unless the name is there already (then false, and nothing changes).
    std::pair<iterator, bool> emplace(std::string name, Value v);
    iterator find(std::string_view name);
    const_iterator find(std::string_view name) const;
    std::size_t count(std::string_view name) const { return find(name) == end() ? 0 : 1; }
    Value& operator[](const std::string& name) { return (*emplace(name, Value{}).first).second; }
    const Value& at(std::string_view name) const; // throws std::out_of_range

    bool operator==(const FieldValues& other) const;

    // Fills a record as the wire's reader meets its fields; defined beside the reader.
    class Reader;

private:
    std::size_t lowerBound(std::string_view name) const;
    Names& ownNames(); // this record's own names: copied first while they are shared

    std::shared_ptr<Names> names_; // ascending; null while empty
    std::vector<Value> values_;    // values_[i] is the value of (*names_)[i]
};

// A condition of a change record on the rows of a table (this one or another): the rows
// whose columns equal the values of `where` (null: IS NULL) must be some, none, or exactly
// `count`; with `sum`, the sum of that one column over them (0 without rows) must equal its
// value to the cent.
struct Condition {
    enum class Rows { Some, None, Exactly };
    std::string table;
    FieldValues where;
    Rows rows = Rows::Some;
    std::int64_t count = 0; // Rows::Exactly
    FieldValues sum;        // at most one column
};

struct ChangeRecord {
    ChangeKind kind = ChangeKind::Insert;
    // insert: every field of the record; update: the new values of the changed fields;
    // delete: unused.
    FieldValues values;
    std::vector<std::string> changed; // update: names of the changed fields
    FieldValues oldKeys;              // update and delete: the key fields' old values
    // update and delete: further values, as the client read them, that the row must still
    // hold to be written (an update sends those of its changed fields, so that a row another
    // user changed meanwhile is not overwritten). Empty: the row is found by its key alone.
    FieldValues match;
    // What the database must hold, checked inside the apply's transaction just before the
    // record is written: a record whose condition fails is not written and comes back in
    // `unmatched` and `unmet`. The rows a condition of some rows finds are held from other
    // writers until the commit, so that none of them changes before this record is written.
    std::vector<Condition> conditions;
};

// A record not written because of one of its conditions: positions from 0.
struct UnmetCondition {
    std::int64_t record = 0;
    std::int64_t condition = 0;
    bool operator==(const UnmetCondition&) const = default;
};

struct ChangeList {
    std::string table;
    std::vector<FieldDef> fields; // with the key, auto-increment and read-only flags
    std::vector<ChangeRecord> records;
};

enum class Operation { Echo, Read, Execute, Apply, Fate };

// What became of a writing request, as the server knows it (the fate operation).
enum class RequestFate {
    NotRun,  // never arrived; the server has given it up and will not run it if it comes later
    Running, // still running after the server's wait
    Ended,   // it ran to its end; its answer says how
};

struct Request {
    std::string pooler = kPoolerName;
    Operation op = Operation::Echo;
    std::string sql;           // read, execute
    std::vector<Param> params; // read, execute
    ChangeList changes;        // apply
    // read, execute, apply: the client's own name for a request that may write, so that it
    // can ask for its fate when no answer came; fate: the name asked about. Empty: none.
    std::string id;
};

struct Response {
    bool ok = true;
    std::string error;             // when !ok: the server's error text, unchanged
    std::string echo;              // echo: the caller's IP as the server sees it, or empty
    DataSet data;                  // read
    std::int64_t rowsAffected = 0; // execute
    // apply: positions in the change list (from 0) of the updates and deletes that matched
    // no row: another user changed the key or deleted the row meanwhile. Not an error.
    std::vector<std::int64_t> unmatched;
    // echo and fate: a name the server draws when its service starts; another name means
    // the service was started again in between (and forgot the requests it had).
    std::string instance;
    // fate: what became of the request, and when it ended, its answer as it was sent
    // (empty when it was too large to keep).
    RequestFate fate = RequestFate::NotRun;
    std::string answer;
    // apply: of those, the records that a condition kept from being written, and which one.
    std::vector<UnmetCondition> unmet;
};

// The longest request id the server takes: letters, digits, '-' and '_'.
inline constexpr std::size_t kMaxRequestIdSize = 64;

// A message that does not follow this format.
struct ProtocolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A message larger than the receiver takes.
struct TooLarge : ProtocolError {
    using ProtocolError::ProtocolError;
};

std::string encodeRequest(const Request& r);
// The same for an apply whose change list is held elsewhere (r.changes is not read).
std::string encodeRequest(const Request& r, const ChangeList& changes);
Request decodeRequest(const std::string& json); // throws ProtocolError
std::string encodeResponse(const Operation op, const Response& r);
Response decodeResponse(const Operation op, const std::string& json); // throws ProtocolError

// Takes the values of a result as a driver reads them, row after row, each value written
// straight from the driver's own buffer (no copy of it in between).
class RowWriter {
public:
    virtual ~RowWriter() = default;
    virtual void beginRow() = 0;
    virtual void null() = 0;
    virtual void integer(std::int64_t v) = 0;
    virtual void real(double v) = 0;
    virtual void text(std::string_view v) = 0; // UTF-8; bytes that are not are replaced on the wire
    virtual void endRow() = 0;
};

// Collects rows into a DataSet, for callers that want the whole result in memory.
class DataSetWriter final : public RowWriter {
public:
    explicit DataSetWriter(DataSet& target) : ds_(target) {}
    void beginRow() override;
    void null() override;
    void integer(std::int64_t v) override;
    void real(double v) override;
    void text(std::string_view v) override;
    void endRow() override;

private:
    DataSet& ds_;
    std::vector<Value> row_;
};

// Writes a read answer while its rows arrive: begin() writes the field definitions, the
// rows follow, and finish() or fail() closes the text. `ok` comes last, so that a failure
// met after some rows went out is still reported as a failure:
//   {"fields":[...],"rows":[[...],...],"ok":true}
//   {"fields":[...],"rows":[[...],...],"ok":false,"error":"..."}   (rows to be discarded)
//   {"ok":false,"error":"..."}                                     (failed before begin())
// The text accumulates in buffer(); the caller takes it out in blocks between rows.
class ReadAnswerEncoder final : public RowWriter {
public:
    void begin(const std::vector<FieldDef>& fields);
    void beginRow() override;
    void null() override;
    void integer(std::int64_t v) override;
    void real(double v) override;
    void text(std::string_view v) override;
    void endRow() override;
    void finish();
    // Ends the answer as a failure; a row left half-written by the failure is dropped.
    void fail(const std::string& error);
    bool begun() const { return begun_; }
    std::string& buffer() { return out_; }

private:
    std::string out_;
    std::size_t rowStart_ = 0;
    bool begun_ = false;
    bool inRow_ = false;
    bool firstRow_ = true;
    bool firstValue_ = true;
};

// Reads a read answer as its text arrives, in pieces of any size; the rows are decoded as
// soon as they are whole, so the text is never held entire. Throws ProtocolError for a text
// that is not a read answer, including one that ends early.
class ReadAnswerDecoder {
public:
    ReadAnswerDecoder();
    ~ReadAnswerDecoder();
    ReadAnswerDecoder(const ReadAnswerDecoder&) = delete;
    ReadAnswerDecoder& operator=(const ReadAnswerDecoder&) = delete;
    void feed(const char* data, std::size_t size);
    Response finish();

private:
    struct State;
    std::unique_ptr<State> s_;
};

// gzip framing used by both ends (Content-Encoding: gzip), written with ISA-L's igzip,
// whose levels run from 0 (fastest) to 3 (smallest). The messages use level 2: the
// benchmark finds it faster than level 1 and zlib's fastest level both, and smaller than them.
inline constexpr int kGzipFastest = 2;
inline constexpr int kGzipDefault = 3;
std::string gzipCompress(const std::string& data, int level = kGzipDefault);
// One gzip stream written piece by piece: what the compressor emits is appended to `out`
// as it comes, so a large answer goes out while it is being written.
class GzipStream {
public:
    explicit GzipStream(int level = kGzipFastest);
    ~GzipStream();
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;
    // With `flush`, everything written so far comes out whole: the receiver can decode it
    // on arrival instead of waiting for the compressor's next block.
    void write(std::string_view data, std::string& out, bool flush = false);
    void finish(std::string& out);

    struct State;

private:
    std::unique_ptr<State> s_;
};
// Throws ProtocolError when the data is not one whole gzip member (its CRC and length
// checked, nothing after it), TooLarge when it would inflate past maxSize bytes.
std::string gzipDecompress(const std::string& data, std::size_t maxSize);

} // namespace wire
