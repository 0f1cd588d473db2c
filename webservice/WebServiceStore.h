#pragma once
// Storage of the reference web service: its users (passwords kept only as Argon2id
// hashes) and its copies of the commitments, in one SQLite file that it creates with
// its own schema when absent. Safe to call from the HTTP threads: one connection, one lock.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;

namespace webservice {

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Too many password checks at once: the caller is told to try again shortly.
class StoreBusy : public StoreError {
public:
    using StoreError::StoreError;
};

// Lets a few callers at a time through. The callers that wait take turns by client address,
// and within one address by user name, so that a client sending many requests does not
// push back the others; within one address and user name they go in their order of arrival.
// A caller is turned away at once when every waiting place is taken and no other address (or
// user name of its address) holds more places than its own would after it joined (then that
// one's latest arrival gives up its place), and after its wait when its turn does not come
// in time. Memory is bounded by the waiting places.
class Gate {
public:
    Gate(std::size_t running, std::size_t waiting, std::chrono::milliseconds wait)
        : maxRunning_(running), maxWaiting_(waiting), maxWait_(wait)
    {}
    bool enter(const std::string& address = {}, const std::string& user = {});
    void leave();
    std::size_t waiting() const;

private:
    struct Waiter {
        std::string address, user;
        enum class State { Waiting, Admitted, Refused } state = State::Waiting;
    };
    // The waiters of one address: by user name, each name's in order of arrival, and the
    // names in their turn.
    struct Address {
        std::map<std::string, std::deque<Waiter*>> byUser;
        std::deque<std::string> turn;
        std::size_t count = 0;
    };

    void admit();
    void remove(Waiter& w, bool newest);
    bool makeRoomFor(const std::string& address, const std::string& user);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t running_ = 0;
    std::size_t waiting_ = 0;
    std::map<std::string, Address> addresses_;
    std::deque<std::string> turn_; // addresses with waiters, in their turn
    const std::size_t maxRunning_;
    const std::size_t maxWaiting_;
    const std::chrono::milliseconds maxWait_;
};

struct User {
    std::int64_t iduser = 0;
    std::string login;
    std::string nome;
    std::string nivel;
    int ativo = 0;
};

// A commitment as the client sends and reads it; every value is text.
struct Empenho {
    std::string id; // the request number, 10 digits
    std::string empenho, op, idorgao, idexecutor, idtomador, idfinalidade, valor, abertura, retirada, ano;
};

// Member names in the order the client writes them (id first, only in an insert).
inline const std::vector<std::string>& empenhoMembers()
{
    static const std::vector<std::string> names{"id",         "empenho",   "op",           "idorgao",
                                                "idexecutor", "idtomador", "idfinalidade", "valor",
                                                "abertura",   "retirada",  "ano"};
    return names;
}

class Store {
public:
    explicit Store(const std::string& path); // opens or creates; throws StoreError
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Adds a user; throws StoreError when the login exists or a value is empty.
    std::int64_t addUser(const std::string& login, const std::string& password, const std::string& nome,
                         const std::string& nivel);
    // Marks a user active (1) or inactive (0); throws StoreError on an unknown login.
    void setActive(const std::string& login, bool active);
    // The user whose login and password match, or nullopt. Costs one Argon2id check
    // whether or not the login exists, so the answer time does not tell which it was.
    // Each check takes 64 MiB for its hash: two run at once and the others wait their turn
    // (a login is not pushed back by guesses that came after it, nor by those of others);
    // one that would wait too long, or finds too many waiting, throws StoreBusy. The waiting
    // checks take turns by the caller's address (`client`) and user name (see Gate).
    std::optional<User> checkLogin(const std::string& login, const std::string& password,
                                   const std::string& client = {});

    // Commitments whose request number begins with the given digits (all for ""),
    // by request number.
    std::vector<Empenho> listEmpenhos(const std::string& digitsPrefix);
    std::optional<Empenho> findEmpenho(const std::string& id);
    // false when the request number is already held.
    bool insertEmpenho(const Empenho& e);
    // false when the request number is not held.
    bool updateEmpenho(const Empenho& e);

private:
    void exec(const char* sql);
    sqlite3* db_ = nullptr;
    std::mutex mutex_;
    std::string dummyHash_;
    Gate passwordChecks_{2, 64, std::chrono::milliseconds(5000)};
};

// Argon2id hash of a password in libsodium's string form.
std::string hashPassword(const std::string& password);
bool verifyPassword(const std::string& hash, const std::string& password);

} // namespace webservice
