/*
 * Keeps users and commitments in one SQLite database behind a single connection, and limits how
 * many Argon2id password checks run at once. Each Store method takes mutex_ around its statements,
 * which it builds through the Stmt wrapper; Stmt finalizes on scope exit and turns SQLite errors
 * into StoreError. checkLogin reads the user row under that lock, then releases it and passes
 * through the Gate before the costly hash check, so only the lookup is serialized. Gate keeps
 * waiters in queues per address and per user name, holding pointers to objects on the stacks of
 * the threads blocked in enter. admit, remove and makeRoomFor change those queues only while enter
 * or leave holds the gate's own mutex.
 */
#include "WebServiceStore.h"

#include <sodium.h>
#include <sqlite3.h>

#include <algorithm>

namespace webservice {
namespace {

class Stmt {
public:
    Stmt(sqlite3* db, const char* sql) : db_(db)
    {
        // Any prepare failure, such as a syntax error or a missing table, becomes a StoreError
        // carrying SQLite's message.
        if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK)
            throw StoreError(std::string("SQLite: ") + sqlite3_errmsg(db));
    }
    ~Stmt() { sqlite3_finalize(st_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& bind(int i, const std::string& s)
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the string may be a temporary.
        // The explicit length keeps text with embedded NULs whole, and the returned reference lets
        // binds be chained.
        sqlite3_bind_text(st_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& bind(int i, std::int64_t v)
    {
        sqlite3_bind_int64(st_, i, v);
        return *this;
    }
    // true while a row is available
    bool step()
    {
        // SQLITE_DONE ends the rows or completes an INSERT or UPDATE. Any other code, such as a
        // constraint violation, throws, so a failed write never returns silently.
        int rc = sqlite3_step(st_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw StoreError(std::string("SQLite: ") + sqlite3_errmsg(db_));
    }
    std::string text(int col) const
    {
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
        // A NULL column gives an empty string. The length is read after sqlite3_column_text, so it
        // counts the bytes of the converted text.
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st_, col))) : std::string();
    }
    std::int64_t integer(int col) const { return sqlite3_column_int64(st_, col); }

private:
    sqlite3* db_;
    sqlite3_stmt* st_ = nullptr;
};

void initSodium()
{
    // sodium_init returns 1 when libsodium is already initialised, which passes this check, so
    // each hashing entry point can call it again.
    if (sodium_init() < 0)
        throw StoreError("libsodium could not be initialised");
}

// Tables are created only when absent, so an existing file keeps its rows. login is UNIQUE and the
// commitment id is the primary key, which the OR IGNORE in insertEmpenho relies on.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS usuario (
  iduser     INTEGER PRIMARY KEY AUTOINCREMENT,
  login      TEXT NOT NULL UNIQUE,
  senha_hash TEXT NOT NULL,
  nome       TEXT NOT NULL,
  nivel      TEXT NOT NULL,
  ativo      INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS empenho (
  id           TEXT PRIMARY KEY,
  empenho      TEXT NOT NULL,
  op           TEXT NOT NULL,
  idorgao      TEXT NOT NULL,
  idexecutor   TEXT NOT NULL,
  idtomador    TEXT NOT NULL,
  idfinalidade TEXT NOT NULL,
  valor        TEXT NOT NULL,
  abertura     TEXT NOT NULL,
  retirada     TEXT NOT NULL,
  ano          TEXT NOT NULL
);
)";

// Shared by the SELECTs and the INSERT, so the column indices 0..10 in readEmpenho and the
// insert's parameters 1..11 both follow this order.
constexpr const char* kEmpenhoColumns =
    "id, empenho, op, idorgao, idexecutor, idtomador, idfinalidade, valor, abertura, retirada, ano";

Empenho readEmpenho(const Stmt& st)
{
    Empenho e;
    e.id = st.text(0);
    e.empenho = st.text(1);
    e.op = st.text(2);
    e.idorgao = st.text(3);
    e.idexecutor = st.text(4);
    e.idtomador = st.text(5);
    e.idfinalidade = st.text(6);
    e.valor = st.text(7);
    e.abertura = st.text(8);
    e.retirada = st.text(9);
    e.ano = st.text(10);
    return e;
}

// Binds the ten members after id, from parameter `first` on.
void bindMembers(Stmt& st, int first, const Empenho& e)
{
    // Fills parameters first..first+9. updateEmpenho passes 1 and then binds id as 11;
    // insertEmpenho binds id as 1 and passes 2.
    st.bind(first, e.empenho)
        .bind(first + 1, e.op)
        .bind(first + 2, e.idorgao)
        .bind(first + 3, e.idexecutor)
        .bind(first + 4, e.idtomador)
        .bind(first + 5, e.idfinalidade)
        .bind(first + 6, e.valor)
        .bind(first + 7, e.abertura)
        .bind(first + 8, e.retirada)
        .bind(first + 9, e.ano);
}

} // namespace

std::string hashPassword(const std::string& password)
{
    initSodium();
    // crypto_pwhash_str writes a NUL-terminated string that carries the algorithm, its limits and
    // the salt, so verification needs no other input.
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw StoreError("out of memory while hashing the password");
    return out;
}

bool verifyPassword(const std::string& hash, const std::string& password)
{
    initSodium();
    // Any nonzero result counts as a mismatch, whether the password is wrong or the hash string
    // cannot be parsed.
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

Store::Store(const std::string& path)
{
    initSodium();
    // SQLITE_OPEN_FULLMUTEX puts the connection in serialized mode on top of mutex_. On failure
    // SQLite may still hand back a handle, which must be closed; a null handle means it could not
    // allocate one.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw StoreError("cannot open " + path + ": " + msg);
    }
    // Waits up to 5000 ms for locks held by other connections to the same file, such as an adduser
    // run while the service is serving.
    sqlite3_busy_timeout(db_, 5000);
    // The destructor does not run when a constructor throws, so the handle is closed here by hand.
    try {
        exec(kSchema);
    } catch (...) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
    // Checked against when the login does not exist, to spend the same work.
    dummyHash_ = hashPassword("no such user");
}

Store::~Store()
{
    sqlite3_close(db_);
}

void Store::exec(const char* sql)
{
    char* err = nullptr;
    // sqlite3_exec runs every statement of the text in turn, which the two CREATEs of kSchema
    // need. The message it allocates is freed before throwing.
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "unknown error";
        sqlite3_free(err);
        throw StoreError("SQLite: " + msg);
    }
}

std::int64_t Store::addUser(const std::string& login, const std::string& password, const std::string& nome,
                            const std::string& nivel)
{
    if (login.empty())
        throw StoreError("the user name is empty");
    if (password.empty())
        throw StoreError("the password is empty");
    if (nome.empty())
        throw StoreError("the name is empty");
    if (nivel.empty())
        throw StoreError("the level is empty");
    // The Argon2id hash is computed before taking mutex_, so its cost does not hold up other calls
    // on the store.
    const std::string hash = hashPassword(password);
    std::lock_guard lock(mutex_);
    {
        // The check and the INSERT run under the same lock, so no other call through this Store
        // can add the login between them. The UNIQUE column would still make step throw for a
        // writer on another connection.
        Stmt exists(db_, "SELECT 1 FROM usuario WHERE login = ?");
        exists.bind(1, login);
        if (exists.step())
            throw StoreError("the user " + login + " already exists");
    }
    Stmt st(db_, "INSERT INTO usuario (login, senha_hash, nome, nivel, ativo) VALUES (?, ?, ?, ?, 1)");
    st.bind(1, login).bind(2, hash).bind(3, nome).bind(4, nivel);
    st.step();
    // Read while the lock is still held, so this is the row id of this INSERT.
    return sqlite3_last_insert_rowid(db_);
}

void Store::setActive(const std::string& login, bool active)
{
    std::lock_guard lock(mutex_);
    Stmt st(db_, "UPDATE usuario SET ativo = ? WHERE login = ?");
    st.bind(1, std::int64_t{active ? 1 : 0}).bind(2, login);
    st.step();
    // SQLite counts a matched row as changed even when ativo already had the value, so zero means
    // only that the login is absent.
    if (sqlite3_changes(db_) == 0)
        throw StoreError("no user " + login);
}

bool Gate::enter(const std::string& address, const std::string& user)
{
    std::unique_lock lock(mutex_);
    // Passes straight through only when nobody waits and a running place is free; otherwise the
    // caller joins the queues behind those already waiting.
    if (waiting_ == 0 && running_ < maxRunning_) {
        ++running_;
        return true;
    }
    // With every waiting place taken, the caller is refused unless makeRoomFor evicts another
    // waiter's place.
    if (waiting_ >= maxWaiting_ && !makeRoomFor(address, user))
        return false;
    // me lives on this thread's stack. The queues hold its address only until admit, makeRoomFor
    // or the timeout path below removes it, which happens before enter returns.
    Waiter me{address, user};
    auto [at, isNew] = addresses_.try_emplace(address);
    // A new address or user name goes to the back of its turn, behind those already queued.
    if (isNew)
        turn_.push_back(address);
    Address& a = at->second;
    auto [queue, newUser] = a.byUser.try_emplace(user);
    if (newUser)
        a.turn.push_back(user);
    queue->second.push_back(&me);
    ++a.count;
    ++waiting_;
    // notify_all in admit and makeRoomFor wakes every waiter, and each rechecks only its own
    // state. If the wait times out it is still Waiting and removes itself.
    changed_.wait_for(lock, maxWait_, [&] { return me.state != Waiter::State::Waiting; });
    if (me.state == Waiter::State::Waiting)
        remove(me, false);
    // Admitted means admit already counted it in running_, so the caller must call leave once. A
    // refusal or a timeout needs no leave.
    return me.state == Waiter::State::Admitted;
}

void Gate::leave()
{
    std::lock_guard lock(mutex_);
    // Frees one running place and hands it straight to the next waiter in turn.
    --running_;
    admit();
}

std::size_t Gate::waiting() const
{
    std::lock_guard lock(mutex_);
    return waiting_;
}

// Lets the waiters in while there is room: the address whose turn it is, that address's user
// name whose turn it is, that name's first arrival; both then go to the end of their turns.
void Gate::admit()
{
    while (running_ < maxRunning_ && waiting_ > 0) {
        // The fronts exist because waiting_ > 0 and remove erases empty queues, names and
        // addresses.
        Address& a = addresses_.at(turn_.front());
        std::deque<Waiter*>& queue = a.byUser.at(a.turn.front());
        Waiter* next = queue.front();
        // Both turns are rotated before remove, because remove erases an address or name from its
        // turn once its queue empties. With address A holding one waiter ahead of B, A moves to
        // the back and is then dropped, leaving B in front.
        turn_.push_back(turn_.front());
        turn_.pop_front();
        a.turn.push_back(a.turn.front());
        a.turn.pop_front();
        remove(*next, false);
        next->state = Waiter::State::Admitted;
        ++running_;
    }
    changed_.notify_all();
}

// Takes a waiter out of its queue: `w` itself, or (newest) the latest arrival of w's queue.
void Gate::remove(Waiter& w, bool newest)
{
    const auto at = addresses_.find(w.address);
    Address& a = at->second;
    const auto queue = a.byUser.find(w.user);
    if (newest)
        queue->second.pop_back();
    else
        queue->second.erase(std::find(queue->second.begin(), queue->second.end(), &w));
    --a.count;
    --waiting_;
    // Empty queues, names and addresses are erased at once, so the turns list only entries with
    // waiters and the maps stay bounded by the waiting places.
    if (queue->second.empty()) {
        a.turn.erase(std::find(a.turn.begin(), a.turn.end(), w.user));
        a.byUser.erase(queue);
    }
    if (a.count == 0) {
        turn_.erase(std::find(turn_.begin(), turn_.end(), w.address));
        addresses_.erase(at);
    }
}

// Every waiting place is taken: the address holding the most places (or, when that is the
// newcomer's own, the user name of it holding the most) gives up its latest arrival's place,
// when it holds at least two more than the newcomer would.
bool Gate::makeRoomFor(const std::string& address, const std::string& user)
{
    const auto own = addresses_.find(address);
    const std::size_t ownCount = own == addresses_.end() ? 0 : own->second.count;
    // On a tie, max_element keeps the first largest, which is the first address in the map's key
    // order.
    const auto most = std::max_element(addresses_.begin(), addresses_.end(),
                                       [](const auto& x, const auto& y) { return x.second.count < y.second.count; });
    const Address* from = nullptr;
    const std::deque<Waiter*>* queue = nullptr;
    const auto largestQueue = [](const Address& a) {
        return std::max_element(a.byUser.begin(), a.byUser.end(),
                                [](const auto& x, const auto& y) { return x.second.size() < y.second.size(); });
    };
    // Example with 64 places full, A holding 40 and B 24. A newcomer from C (0) gives 40 > 1, so
    // A's largest user queue loses its latest arrival. A newcomer from A fails this test (40 > 41)
    // and is compared within A instead: a user queue of 30 against its own 5 gives 30 > 6.
    if (most != addresses_.end() && most->second.count > ownCount + 1) {
        from = &most->second;
        queue = &largestQueue(*from)->second;
    } else if (own != addresses_.end()) {
        const auto mine = own->second.byUser.find(user);
        const std::size_t mineCount = mine == own->second.byUser.end() ? 0 : mine->second.size();
        const auto largest = largestQueue(own->second);
        if (largest->second.size() > mineCount + 1) {
            from = &own->second;
            queue = &largest->second;
        }
    }
    if (!from)
        return false;
    // makeRoomFor passes the back of the queue, so remove pops it without a search. Its thread
    // wakes as Refused and returns false from enter.
    Waiter* latest = queue->back();
    remove(*latest, true);
    latest->state = Waiter::State::Refused;
    changed_.notify_all();
    return true;
}

std::optional<User> Store::checkLogin(const std::string& login, const std::string& password, const std::string& client)
{
    std::optional<User> found;
    std::string hash;
    {
        std::lock_guard lock(mutex_);
        // Only the row lookup holds mutex_. The hash is copied out, so the check below needs no
        // lock.
        Stmt st(db_, "SELECT iduser, login, nome, nivel, ativo, senha_hash FROM usuario WHERE login = ?");
        st.bind(1, login);
        if (st.step()) {
            found = User{st.integer(0), st.text(1), st.text(2), st.text(3), static_cast<int>(st.integer(4))};
            hash = st.text(5);
        }
    }
    // The expensive check runs outside the lock, so logins do not queue behind each other,
    // and only a few at once, so that guessing clients cannot take the memory of many.
    if (!passwordChecks_.enter(client, login))
        throw StoreBusy("too many password checks at once");
    // Calls gate.leave on every return and if verifyPassword throws. It is built only after enter
    // admitted this call, so a refused entry never leaves.
    struct Leave {
        Gate& gate;
        ~Leave() { gate.leave(); }
    } leave{passwordChecks_};
    if (!found) {
        // The result is ignored; the check only spends the same Argon2id work as an existing login
        // would.
        verifyPassword(dummyHash_, password);
        return std::nullopt;
    }
    if (!verifyPassword(hash, password))
        return std::nullopt;
    // ativo is returned as stored and is not checked here.
    return found;
}

std::vector<Empenho> Store::listEmpenhos(const std::string& digitsPrefix)
{
    std::lock_guard lock(mutex_);
    // ?1 appears twice and is bound once, and substr takes as many characters as the prefix has.
    // Prefix "12" matches id "1234567890"; "" has length 0 and matches every row.
    Stmt st(db_, (std::string("SELECT ") + kEmpenhoColumns +
                  " FROM empenho WHERE substr(id, 1, length(?1)) = ?1 ORDER BY id")
                     .c_str());
    st.bind(1, digitsPrefix);
    std::vector<Empenho> out;
    while (st.step())
        out.push_back(readEmpenho(st));
    return out;
}

std::optional<Empenho> Store::findEmpenho(const std::string& id)
{
    std::lock_guard lock(mutex_);
    Stmt st(db_, (std::string("SELECT ") + kEmpenhoColumns + " FROM empenho WHERE id = ?").c_str());
    st.bind(1, id);
    if (st.step())
        return readEmpenho(st);
    return std::nullopt;
}

bool Store::insertEmpenho(const Empenho& e)
{
    std::lock_guard lock(mutex_);
    Stmt st(db_, (std::string("INSERT OR IGNORE INTO empenho (") + kEmpenhoColumns +
                  ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                     .c_str());
    st.bind(1, e.id);
    bindMembers(st, 2, e);
    st.step();
    // OR IGNORE turns a clash on the primary key into no change, so sqlite3_changes is 0 and false
    // is returned instead of step throwing.
    return sqlite3_changes(db_) == 1;
}

bool Store::updateEmpenho(const Empenho& e)
{
    std::lock_guard lock(mutex_);
    Stmt st(db_, "UPDATE empenho SET empenho = ?, op = ?, idorgao = ?, idexecutor = ?, idtomador = ?, "
                 "idfinalidade = ?, valor = ?, abertura = ?, retirada = ?, ano = ? WHERE id = ?");
    // Binds the ten members to parameters 1..10, in the SET order, and id to 11 for the WHERE.
    bindMembers(st, 1, e);
    st.bind(11, e.id);
    st.step();
    return sqlite3_changes(db_) == 1;
}

} // namespace webservice
