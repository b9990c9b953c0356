#include "HttpServer.h"

#include "FairShare.h"
#include "RequestHeadOf.h"
#include "SocketProgress.h"

#include "RelayDigest.h"
#include "RelayStore.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <map>
#include <poll.h>
#include <sys/resource.h>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <limits>
#include <future>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kol::relay {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

namespace {

constexpr std::size_t headerLimit = 16 * 1024;
// After refusing a body as too large, the server still reads (and drops) this much of it before
// closing, so a client that sends its whole body before reading the reply gets the refusal and
// not a reset connection.
constexpr std::uint64_t drainLimit = 64 * 1024 * 1024;
// Reply bodies smaller than this are not counted against the reply budget: the answers of
// listings and refusals, which the connection limits already bound.
constexpr std::uint64_t countedReplyBytes = 64 * 1024;
// A chunked body's framing (chunk sizes, extensions, trailers) may pass its own bytes by this
// much; past it the request is refused as malformed. A client that sends its body in chunks of a
// few kilobytes never comes near.
constexpr std::uint64_t framingAllowance = 16 * 1024;

// Bytes of request bodies held in memory, all of them together and for each client address: a
// share is taken as the bytes are really held and given back when they no longer are, so what one
// client holds is what it sent, and no address takes more than its fair share of what the node
// holds (FairShare.h), however many addresses try.
class SharedBudget {
public:
    SharedBudget(std::uint64_t total, std::uint64_t perClient, Metrics* metrics)
        : total_(total), perClient_(std::min(perClient, total)), floor_(std::min(perClient_, total / 64)), metrics_(metrics) {}
    // Whether `bytes` more could be held for `client` now.
    bool fits(const std::string& client, std::uint64_t bytes)
    {
        std::lock_guard guard(lock_);
        const auto found = byClient_.find(client);
        return fitsWith(found == byClient_.end() ? 0 : found->second, bytes);
    }
    bool take(const std::string& client, std::uint64_t bytes)
    {
        std::lock_guard guard(lock_);
        const auto found = byClient_.find(client);
        if (!fitsWith(found == byClient_.end() ? 0 : found->second, bytes))
            return false;
        byClient_[client] += bytes;
        held_ += bytes;
        if (metrics_)
            metrics_->bodyBytesHeld(std::int64_t(bytes));
        return true;
    }
    void give(const std::string& client, std::uint64_t bytes)
    {
        std::lock_guard guard(lock_);
        held_ -= bytes;
        if (metrics_)
            metrics_->bodyBytesHeld(-std::int64_t(bytes));
        const auto found = byClient_.find(client);
        if (found != byClient_.end() && (found->second -= bytes) == 0)
            byClient_.erase(found);
    }

private:
    bool fitsWith(std::uint64_t mine, std::uint64_t bytes) const
    {
        const std::size_t others = byClient_.size() - (mine > 0 ? 1 : 0);
        return bytes <= total_ - held_ && mine + bytes <= fairShare(total_, perClient_, floor_, others);
    }

    std::mutex lock_;
    std::uint64_t total_;
    std::uint64_t perClient_;
    std::uint64_t floor_;  // the room a new client has, however many hold
    Metrics* metrics_;
    std::uint64_t held_ = 0;
    std::unordered_map<std::string, std::uint64_t> byClient_;  // holding more than nothing
};

// One client's share of a budget, grown as it holds more and given back when the lease goes.
class BudgetLease {
public:
    BudgetLease() = default;
    BudgetLease(SharedBudget& budget, std::string client) : budget_(&budget), client_(std::move(client)) {}
    BudgetLease(BudgetLease&& other) noexcept
        : budget_(std::exchange(other.budget_, nullptr)), client_(std::move(other.client_)), bytes_(std::exchange(other.bytes_, 0)) {}
    BudgetLease& operator=(BudgetLease&& other) noexcept
    {
        if (this != &other) {
            release();
            budget_ = std::exchange(other.budget_, nullptr);
            client_ = std::move(other.client_);
            bytes_ = std::exchange(other.bytes_, 0);
        }
        return *this;
    }
    ~BudgetLease() { release(); }
    // False, nothing taken, when the budget has no room for `more` for this client.
    bool grow(std::uint64_t more)
    {
        if (!budget_ || !budget_->take(client_, more))
            return false;
        bytes_ += more;
        return true;
    }
    void release()
    {
        if (budget_ && bytes_ > 0)
            budget_->give(client_, bytes_);
        budget_ = nullptr;
        bytes_ = 0;
    }

private:
    SharedBudget* budget_ = nullptr;
    std::string client_;
    std::uint64_t bytes_ = 0;
};

// Reply bodies held in memory while they are written. The node counts what is in memory: a body
// once, however many connections of however many clients send it (readers of one file share one
// copy, from the cache). A client is counted each distinct body it is reading once, however many
// of its connections read it, and holds at most its fair share (FairShare.h): what the clients
// hold together bounds what the node holds, so a few addresses reading slowly never take it all.
class ReplyMemory {
public:
    ReplyMemory(std::uint64_t total, std::uint64_t perClient, Metrics* metrics)
        : total_(total), perClient_(std::min(perClient, total)), floor_(std::min(perClient_, total / 64)), metrics_(metrics) {}

    // A body counted for its client until the hold goes, and kept alive as long (so no other body
    // can take its address meanwhile).
    class Hold {
    public:
        Hold() = default;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        Hold& operator=(Hold&& other) noexcept
        {
            if (this != &other) {
                release();
                memory_ = std::exchange(other.memory_, nullptr);
                client_ = std::move(other.client_);
                bytes_ = std::move(other.bytes_);
            }
            return *this;
        }
        ~Hold() { release(); }
        void release()
        {
            if (memory_)
                std::exchange(memory_, nullptr)->give(client_, bytes_);
            bytes_.reset();
        }

    private:
        friend class ReplyMemory;
        ReplyMemory* memory_ = nullptr;
        std::string client_;
        std::shared_ptr<const std::string> bytes_;
    };

    // False, nothing held, when the client has no room left for `bytes` (when not held already),
    // or the node none for them (when not in memory already).
    bool hold(const std::string& client, std::shared_ptr<const std::string> bytes, Hold& hold)
    {
        hold.release();
        {
            std::lock_guard guard(lock_);
            const std::uint64_t size = bytes->size();
            const auto reading = readers_.find({client, bytes.get()});
            if (reading != readers_.end()) {
                ++reading->second;
            } else {
                const auto found = byClient_.find(client);
                const std::uint64_t mine = found == byClient_.end() ? 0 : found->second;
                const std::size_t others = byClient_.size() - (mine > 0 ? 1 : 0);
                const auto body = bodies_.find(bytes.get());
                if (mine + size > fairShare(total_, perClient_, floor_, others)
                    || (body == bodies_.end() && size > total_ - held_))
                    return false;
                byClient_[client] += size;
                readers_.emplace(std::make_pair(client, bytes.get()), 1);
                if (body != bodies_.end()) {
                    ++body->second;
                } else {
                    bodies_.emplace(bytes.get(), 1);
                    held_ += size;
                    if (metrics_)
                        metrics_->replyBytesHeld(std::int64_t(size));
                }
            }
        }
        hold.memory_ = this;
        hold.client_ = client;
        hold.bytes_ = std::move(bytes);
        return true;
    }

private:
    void give(const std::string& client, const std::shared_ptr<const std::string>& bytes)
    {
        std::lock_guard guard(lock_);
        const auto found = readers_.find({client, bytes.get()});
        if (found == readers_.end() || --found->second > 0)
            return;
        readers_.erase(found);
        const std::uint64_t size = bytes->size();
        if (const auto mine = byClient_.find(client); mine != byClient_.end() && (mine->second -= size) == 0)
            byClient_.erase(mine);
        if (const auto body = bodies_.find(bytes.get()); body != bodies_.end() && --body->second == 0) {
            bodies_.erase(body);
            held_ -= size;
            if (metrics_)
                metrics_->replyBytesHeld(-std::int64_t(size));
        }
    }

    std::mutex lock_;
    std::uint64_t total_;
    std::uint64_t perClient_;
    std::uint64_t floor_;
    Metrics* metrics_;
    std::uint64_t held_ = 0;  // the distinct bodies in memory
    std::map<std::pair<std::string, const std::string*>, int> readers_;  // connections of a client sending a body
    std::unordered_map<std::string, std::uint64_t> byClient_;              // what each client is counted
    std::unordered_map<const std::string*, int> bodies_;                   // clients sending each body
};

// Open connections, by client address and in all. A refused connection is closed before anything
// is read from it; each limit says so in the log once each time it is reached.
class ConnectionCount {
public:
    ConnectionCount(int perAddress, int total) : perAddress_(std::max(1, perAddress)), total_(std::max(1, total)) {}

    enum class Outcome { opened, addressFull, full };
    // Counts a new connection unless its address (when not exempt) or, without `pastTotal`, the
    // node is at its limit; `problem` says so the first time.
    Outcome open(const std::string& address, bool exempt, bool pastTotal, std::string& problem)
    {
        std::lock_guard guard(lock_);
        Address& from = byAddress_[address];
        if (!exempt && from.open >= perAddress_) {
            if (!from.reported)
                problem = "connections: " + std::to_string(from.open) + " open from " + address
                          + ", the most one address may hold; new ones are closed";
            from.reported = true;
            return Outcome::addressFull;
        }
        // Past the total only by the connections closed to make room and not yet gone.
        if (open_ >= total_ + (pastTotal ? closingSlack : 0)) {
            if (from.open == 0)
                byAddress_.erase(address);
            if (!totalReported_)
                problem = "connections: " + std::to_string(open_)
                          + " open, the most this node takes, and none idle; new ones are closed";
            totalReported_ = true;
            return Outcome::full;
        }
        ++from.open;
        ++open_;
        return Outcome::opened;
    }
    int total() const { return total_; }
    static constexpr int closingSlack = 32;
    void close(const std::string& address)
    {
        std::lock_guard guard(lock_);
        --open_;
        if (open_ < total_)
            totalReported_ = false;
        const auto found = byAddress_.find(address);
        if (found == byAddress_.end())
            return;
        if (--found->second.open <= 0)
            byAddress_.erase(found);
        else if (found->second.open < perAddress_)
            found->second.reported = false;
    }

private:
    struct Address {
        int open = 0;
        bool reported = false;
    };
    std::mutex lock_;
    int perAddress_;
    int total_;
    int open_ = 0;
    bool totalReported_ = false;
    std::unordered_map<std::string, Address> byAddress_;
};

// A connection waiting for a request (its first, TLS handshake included, or its next one).
class IdleConnection {
public:
    virtual ~IdleConnection() = default;
    // From any thread: closes the connection if it is still waiting.
    virtual void closeIfIdle() = 0;
};

// The connections waiting for a request, oldest first. When the node has no room for a new
// connection (its limit, or no file descriptor left), the oldest of them is closed for it: an idle
// keep-alive connection costs its client a reconnection, a refused one a request.
class IdleConnections {
public:
    std::uint64_t add(std::weak_ptr<IdleConnection> connection)
    {
        std::lock_guard guard(lock_);
        waiting_.emplace(++last_, std::move(connection));
        return last_;
    }
    void remove(std::uint64_t entry)
    {
        std::lock_guard guard(lock_);
        waiting_.erase(entry);
    }
    // False when none is waiting.
    bool closeOldest()
    {
        std::shared_ptr<IdleConnection> oldest;
        {
            std::lock_guard guard(lock_);
            while (!oldest && !waiting_.empty()) {
                oldest = waiting_.begin()->second.lock();
                waiting_.erase(waiting_.begin());
            }
        }
        if (!oldest)
            return false;
        oldest->closeIfIdle();
        return true;
    }

private:
    std::mutex lock_;
    std::uint64_t last_ = 0;
    std::map<std::uint64_t, std::weak_ptr<IdleConnection>> waiting_;
};

// The connections a node takes at once: what it is told, within its file descriptors, keeping an
// eighth of them (at least 128) for its store (an SQLite store's shards take three each), its
// logs, its figures listener and the connections closed to make room but not yet gone.
int connectionsWithin(int wanted, std::uint64_t& descriptors)
{
    ::rlimit limit{};
    descriptors = 0;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return wanted;
    descriptors = limit.rlim_cur;
    const std::int64_t available = std::int64_t(std::min<rlim_t>(limit.rlim_cur, 1u << 30));
    const std::int64_t kept = std::max<std::int64_t>(128, available / 8);
    return int(std::clamp<std::int64_t>(available - kept, 1, std::max(1, wanted)));
}

struct Shared {
    Shared(ServerOptions options, std::shared_ptr<const Router> router, LogSink log)
        : options(std::move(options)), router(std::move(router)), log(std::move(log)),
          limiter(this->options.rate, this->options.burst),
          budget(this->options.bufferedBodyBytes, this->options.bufferedBodyBytesPerAddress, this->options.metrics.get()),
          replies(this->options.bufferedReplyBytes, this->options.bufferedReplyBytesPerAddress, this->options.metrics.get()),
          connections(this->options.connectionsPerAddress, connectionsWithin(this->options.connections, descriptors)),
          pool(std::size_t(std::max(1, this->options.workers)))
    {
    }
    ServerOptions options;
    std::shared_ptr<const Router> router;
    LogSink log;
    RateLimiter limiter;
    SharedBudget budget;   // request bodies
    ReplyMemory replies;
    std::uint64_t descriptors = 0;  // the process's limit, 0 when it has none
    ConnectionCount connections;
    IdleConnections idle;
    net::thread_pool pool;
    std::atomic<bool> stopping{false};
    std::atomic<int> inFlight{0};  // requests whose head is read and whose reply is not written yet
};

// A connection's place in the count, given back when the connection goes.
class ConnectionSlot {
public:
    ConnectionSlot(Shared& shared, std::string address) : shared_(shared), address_(std::move(address)) {}
    ~ConnectionSlot() { shared_.connections.close(address_); }
    ConnectionSlot(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(const ConnectionSlot&) = delete;

private:
    Shared& shared_;
    std::string address_;
};

// The peer's address, the group its per-address limits count it in, and whether it is a
// loopback one (a proxy on this machine).
struct Peer {
    std::string address;
    std::string group;
    bool loopback = false;
};

// A path for the log: ids and route words only ever; anything else is cut short and made printable.
std::string printable(std::string_view text)
{
    std::string shown(text.substr(0, 120));
    for (char& c : shown)
        if (c < 0x21 || c > 0x7e)
            c = '?';
    if (text.size() > 120)
        shown += "...";
    return shown;
}

// A reply body: bytes that may be shared with others (a cache entry), written as they are and
// never copied, or a file, read a piece at a time as the connection takes it.
struct SharedBody {
    struct value_type {
        std::shared_ptr<const std::string> bytes;
        std::shared_ptr<const ReplyFile> file;
    };

    static std::uint64_t size(const value_type& body)
    {
        return body.file ? body.file->size : body.bytes ? body.bytes->size() : 0;
    }

    class writer {
    public:
        using const_buffers_type = net::const_buffer;

        template <bool isRequest, class Fields>
        writer(const http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}

        void init(beast::error_code& ec) { ec = {}; }

        boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec)
        {
            ec = {};
            if (body_.file)
                return nextPiece(ec);
            if (done_ || !body_.bytes || body_.bytes->empty())
                return boost::none;
            done_ = true;
            return std::make_pair(net::const_buffer(body_.bytes->data(), body_.bytes->size()), false);
        }

    private:
        boost::optional<std::pair<const_buffers_type, bool>> nextPiece(beast::error_code& ec)
        {
            const ReplyFile& file = *body_.file;
            if (offset_ >= file.size)
                return boost::none;
            constexpr std::size_t pieceSize = 256 * 1024;
            if (!piece_)
                piece_ = std::make_unique<char[]>(pieceSize);
            const std::size_t wanted = std::size_t(std::min<std::uint64_t>(pieceSize, file.size - offset_));
            ssize_t read = -1;
            do
                read = ::pread(file.descriptor, piece_.get(), wanted, off_t(offset_));
            while (read < 0 && errno == EINTR);
            if (read <= 0) {
                // The file shrank or failed under the reply: the connection ends short.
                ec = read < 0 ? beast::error_code(errno, beast::system_category()) : http::error::short_read;
                return boost::none;
            }
            offset_ += std::uint64_t(read);
            return std::make_pair(net::const_buffer(piece_.get(), std::size_t(read)), offset_ < file.size);
        }

        const value_type& body_;
        bool done_ = false;
        std::uint64_t offset_ = 0;
        std::unique_ptr<char[]> piece_;
    };
};

// A request body kept in a string and, when asked for, hashed piece by piece as the parser hands
// it over: the bytes were just decrypted and are still in the processor's cache, where hashing
// them later from the 4 MiB string would read them all from memory again. The string grows as the
// bytes come (never to the declared length at once), each step taken from the client's share of
// the node's budget first.
struct HashedBody {
    struct value_type {
        std::string bytes;
        std::optional<Sha256> digest;  // set before the body is read, to have it hashed
        BudgetLease* lease = nullptr;  // set before the body is read: what its bytes are taken from
        bool overBudget = false;       // the budget had no room for the next step
    };

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

        void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec)
        {
            ec = {};
            if (length && *length > body_.bytes.max_size()) {
                ec = http::error::buffer_overflow;
                return;
            }
            if (length)
                expected_ = *length;
        }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec)
        {
            ec = {};
            if (!makeRoom(beast::buffer_bytes(buffers))) {
                body_.overBudget = true;
                ec = http::error::buffer_overflow;
                return 0;
            }
            std::size_t taken = 0;
            for (const net::const_buffer buffer : beast::buffers_range_ref(buffers)) {
                const std::string_view piece(static_cast<const char*>(buffer.data()), buffer.size());
                body_.bytes.append(piece);
                if (body_.digest)
                    body_.digest->update(piece);
                taken += piece.size();
            }
            return taken;
        }

        void finish(beast::error_code& ec) { ec = {}; }

    private:
        // Room in the string for `more` bytes: at least doubled at each step (a few copies in all,
        // whatever the size), never past the declared length, taken from the budget first.
        bool makeRoom(std::size_t more)
        {
            const std::uint64_t needed = body_.bytes.size() + more;
            if (needed <= body_.bytes.capacity())
                return true;
            constexpr std::uint64_t firstStep = 256 * 1024;
            std::uint64_t wanted = std::max<std::uint64_t>({needed, 2 * std::uint64_t(body_.bytes.capacity()), firstStep});
            if (expected_)
                wanted = std::max(needed, std::min(wanted, *expected_));
            const std::uint64_t held = charged_;
            if (wanted > held && body_.lease && !body_.lease->grow(wanted - held))
                return false;
            charged_ = std::max(held, wanted);
            body_.bytes.reserve(std::size_t(wanted));
            return true;
        }

        value_type& body_;
        std::optional<std::uint64_t> expected_;
        std::uint64_t charged_ = 0;  // taken from the budget so far
    };
};

bool isParseError(const beast::error_code& ec)
{
    return &ec.category() == &http::make_error_code(http::error::bad_target).category()
        && ec != http::error::end_of_stream && ec != http::error::partial_message;
}

template <class Derived>
class Session : public IdleConnection {
public:
    Session(Shared& shared, const Peer& peer)
        : shared_(shared), slot_(shared, peer.group), peer_(peer.address), peerGroup_(peer.group), peerIsLoopback_(peer.loopback),
          client_(peer_), group_(peerGroup_) {}

protected:
    Derived& self() { return static_cast<Derived&>(*this); }
    auto& lowest() { return beast::get_lowest_layer(self().stream()); }

    void awaitRequest()
    {
        if (buffer_.size() > 0)
            return readHeader();
        // Waiting for a request costs the idle time at most; once its first bytes are in, the
        // head must follow within the head time.
        lowest().expires_after(shared_.options.idleTimeout);
        markIdle();
        self().stream().async_read_some(buffer_.prepare(8192),
                                        [me = self().shared_from_this()](beast::error_code ec, std::size_t read) {
                                            me->markBusy();
                                            if (ec)
                                                return me->close();
                                            me->buffer_.commit(read);
                                            me->readHeader();
                                        });
    }

    // Waiting for a request: the connection may be closed to make room for a new one. Kept on
    // the connection's own thread.
    void markIdle()
    {
        if (idleEntry_ == 0)
            idleEntry_ = shared_.idle.add(self().weak_from_this());
    }
    void markBusy()
    {
        if (idleEntry_ != 0)
            shared_.idle.remove(std::exchange(idleEntry_, 0));
    }

public:
    void closeIfIdle() override
    {
        net::post(self().stream().get_executor(), [me = self().shared_from_this()] {
            // A request whose bytes are in but not yet read (a connection just accepted) is not
            // an idle connection.
            beast::error_code ignored;
            if (me->idleEntry_ != 0 && me->lowest().socket().available(ignored) == 0) {
                me->idleEntry_ = 0;
                me->close();
            }
        });
    }

protected:

    void close()
    {
        beast::error_code ignored;
        lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
        lowest().close();
    }

private:
    void readHeader()
    {
        parser_.emplace();
        parser_->header_limit(headerLimit);
        parser_->body_limit((std::numeric_limits<std::uint64_t>::max)());
        early_.reset();
        headOnly_ = false;
        routed_ = Routed{};
        closeAfter_ = false;
        drain_ = 0;
        // A head that has begun must end within the head time. Past it the client is told so
        // (408) before the connection closes, which the stream's own time-out (closing the
        // socket) would not allow: a timer of the session's own stops the read instead.
        lowest().expires_never();
        if (!headTimer_)
            headTimer_.emplace(lowest().get_executor());
        readingHead_ = true;
        headLate_ = false;
        headTimer_->expires_after(shared_.options.headerTimeout);
        headTimer_->async_wait([me = self().shared_from_this()](beast::error_code ec) {
            if (!ec && me->readingHead_) {
                me->headLate_ = true;
                me->lowest().cancel();
            }
        });
        http::async_read_header(self().stream(), buffer_, *parser_,
                                [me = self().shared_from_this()](beast::error_code ec, std::size_t read) {
                                    me->onHeader(ec, read);
                                });
    }

    void onHeader(beast::error_code ec, std::size_t read)
    {
        started_ = std::chrono::steady_clock::now();
        readingHead_ = false;
        headTimer_->cancel();
        // The parser bounds the request line and the fields each on their own: the head as a
        // whole is bounded here.
        if (!ec && read > headerLimit)
            ec = http::error::header_limit;
        if (ec) {
            if (isParseError(ec) || headLate_) {
                method_ = "-";
                path_ = "-";
                requestBytes_ = 0;
                closeAfter_ = true;
                return send(headLate_ ? errorReply(408, "request_timeout")
                            : ec == http::error::header_limit ? errorReply(431, "header_too_large")
                                                              : errorReply(400, "bad_request"));
            }
            return close();
        }
        const auto& request = parser_->get();
        ++shared_.inFlight;
        counted_ = true;
        client_ = peer_;
        group_ = peerGroup_;
        if (shared_.options.trustProxy && peerIsLoopback_) {
            if (auto found = request.find("X-Real-IP"); found != request.end()) {
                beast::error_code bad;
                const auto named = net::ip::make_address(std::string(found->value()), bad);
                if (!bad) {
                    client_ = named.to_string();
                    group_ = addressGroup(client_);
                }
            }
        }
        RequestHead head = requestHeadOf(*parser_);
        head.client = group_;
        headOnly_ = head.method == "HEAD";
        method_ = printable(head.method);
        path_ = printable(Router::pathOf(head.target));
        requestBytes_ = 0;  // what of the body is read, once it is

        if (const std::optional<Reply> faulty = protocolFault(request)) {
            // Where the body ends, or whom the request is for, is not certain: nothing of it is
            // served, and nothing after it on this connection is read as a request.
            closeAfter_ = true;
            drain_ = drainLimit;
            return send(*faulty);
        }
        if (shared_.stopping) {
            // The node is stopping: the client tries again, through another node behind a proxy.
            early_ = busyReply(1, "stopping");
            closeAfter_ = true;
        } else if (const auto wait = shared_.limiter.admit(group_, started_)) {
            Reply reply = errorReply(429, "rate_limited");
            reply.headers.emplace_back("Retry-After", std::to_string(*wait));
            early_ = std::move(reply);
            if (shared_.options.metrics)
                shared_.options.metrics->rateLimited();
        } else {
            routed_ = shared_.router->route(head);
            if (routed_.refusal)
                early_ = std::move(routed_.refusal);
        }
        const bool hasBody = !parser_->is_done();
        if (!early_ && head.contentLength && *head.contentLength > routed_.bodyLimit)
            early_ = errorReply(413, "too_large");
        if (!early_ && hasBody) {
            // The body is held until its work is done, taking its share as it comes. One whose
            // declared length has no room now (for the node, or for this client) waits for
            // another time, told so before it is sent.
            if (shared_.budget.fits(group_, head.contentLength.value_or(0)))
                lease_ = BudgetLease(shared_.budget, group_);
            else
                early_ = busyReply(1, "bodies");
        }
        if (early_ && hasBody) {
            // Refused from its head: answered at once and its body never kept. The connection
            // closes after the answer; what the client still sends meanwhile is dropped as it
            // comes (up to a bound), so it hears the answer rather than a reset.
            closeAfter_ = true;
            drain_ = std::min(head.contentLength.value_or(drainLimit), drainLimit);
            return send(std::move(*early_));
        }
        if (routed_.bodyDigest)
            parser_->get().body().digest.emplace();
        parser_->get().body().lease = &lease_;
        if (parser_->is_done())
            return onBody({});
        parser_->body_limit(routed_.bodyLimit);
        // An HTTP/1.0 client knows nothing of an interim answer: it sends its body anyway.
        if (request.version() >= 11 && beast::iequals(request[http::field::expect], "100-continue")) {
            // The client waits for word before it sends its body: the head is accepted.
            continue_.emplace(http::status::continue_, 11);
            lowest().expires_after(shared_.options.writeTimeout);
            return http::async_write(self().stream(), *continue_,
                                     [me = self().shared_from_this()](beast::error_code ec, std::size_t) {
                                         if (ec)
                                             return me->close();
                                         me->readBody();
                                     });
        }
        readBody();
    }

    // What makes a request unsafe to serve, answered before anything else is looked at: a body
    // whose end the request leaves open to two readings (a Transfer-Encoding that does not end in
    // one chunked, or one beside a Content-Length, or in HTTP/1.0), one coded in a way this
    // server does not decode, and an HTTP/1.1 request without exactly one Host.
    static std::optional<Reply> protocolFault(const http::request<HashedBody>& request)
    {
        if (request.version() >= 11 && request.count(http::field::host) != 1)
            return errorReply(400, "bad_request");
        const auto codings = request.equal_range(http::field::transfer_encoding);
        if (codings.first == codings.second)
            return std::nullopt;
        if (request.version() < 11 || request.count(http::field::content_length) > 0)
            return errorReply(400, "bad_request");
        std::vector<std::string> names;
        for (auto field = codings.first; field != codings.second; ++field) {
            std::string_view list = field->value();
            while (!list.empty()) {
                const std::size_t comma = std::min(list.find(','), list.size());
                std::string_view coding = list.substr(0, comma);
                list.remove_prefix(std::min(comma + 1, list.size()));
                coding = coding.substr(0, coding.find(';'));
                while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t'))
                    coding.remove_prefix(1);
                while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t'))
                    coding.remove_suffix(1);
                if (!coding.empty())
                    names.emplace_back(coding);
            }
        }
        const auto isChunked = [](const std::string& name) { return beast::iequals(name, "chunked"); };
        if (names.empty() || !isChunked(names.back()) || std::count_if(names.begin(), names.end(), isChunked) != 1)
            return errorReply(400, "bad_request");
        if (names.size() > 1)
            return errorReply(501, "not_implemented");
        return std::nullopt;
    }

    // 503 with Retry-After, counted by its reason.
    Reply busyReply(int seconds, std::string_view reason)
    {
        if (shared_.options.metrics)
            shared_.options.metrics->unavailable(reason);
        Reply reply = errorReply(503, "unavailable");
        reply.headers.emplace_back("Retry-After", std::to_string(seconds));
        return reply;
    }

    // A transfer (a body read, a reply written) keeps its connection while it keeps the minimum
    // rate: each window of `window` must see that many seconds' worth of bytes, and the next
    // window starts once it has.
    std::uint64_t wantedInWindow() const
    {
        return std::max<std::uint64_t>(1, shared_.options.minimumRate * std::uint64_t(window_.count()) / 1000);
    }
    void beginTransfer(std::chrono::milliseconds window)
    {
        window_ = window;
        windowBytes_ = 0;
        lowest().expires_after(window_);
    }
    void progressed(std::uint64_t bytes)
    {
        windowBytes_ += bytes;
        if (windowBytes_ >= wantedInWindow()) {
            windowBytes_ = 0;
            lowest().expires_after(window_);
        }
    }

    void readBody()
    {
        framingBytes_ = 0;
        beginTransfer(shared_.options.bodyTimeout);
        readSomeBody();
    }
    void readSomeBody()
    {
        const std::uint64_t before = parser_->get().body().bytes.size();
        http::async_read_some(self().stream(), buffer_, *parser_,
                              [me = self().shared_from_this(), before](beast::error_code ec, std::size_t read) {
                                  if (ec || me->parser_->is_done())
                                      return me->onBody(ec);
                                  // Only the body's own bytes are progress: a chunked body's
                                  // framing (sizes, extensions) is not, and there may be only so
                                  // much of it beside the body.
                                  const std::uint64_t body = me->parser_->get().body().bytes.size();
                                  const std::uint64_t grown = body - std::min(before, body);
                                  me->framingBytes_ += std::uint64_t(read) - std::min<std::uint64_t>(read, grown);
                                  if (me->framingBytes_ > framingAllowance + body)
                                      return me->onBody(http::error::bad_chunk);
                                  me->progressed(grown);
                                  me->readSomeBody();
                              });
    }

    // A reply's progress is what its client took (the bytes its TCP acknowledged), looked at once
    // a window, never what the kernel took to hold for it; where the kernel does not say, the
    // bytes of the writes that completed. The write under way is cancelled when a window saw too
    // little, and its end says the reply was cut for being too slow.
    void beginReply()
    {
        lowest().expires_never();
        window_ = shared_.options.writeTimeout;
        windowBytes_ = 0;
        cutTooSlow_ = false;
        // A small reply fits in the kernel's buffers at once: the writes that complete say enough.
        const bool large = !headOnly_ && SharedBody::size(response_.body()) >= countedReplyBytes;
        acknowledged_ = large ? bytesAcknowledged(lowest().socket().native_handle()) : std::nullopt;
        corked_ = large;
        if (corked_)
            holdPartialSegments(lowest().socket().native_handle(), true);
        if (!replyTimer_)
            replyTimer_.emplace(lowest().get_executor());
        replying_ = true;
        awaitReplyWindow();
    }
    void awaitReplyWindow()
    {
        replyTimer_->expires_after(window_);
        replyTimer_->async_wait([me = self().shared_from_this()](beast::error_code ec) {
            if (ec || !me->replying_)
                return;
            std::uint64_t moved = me->windowBytes_;
            if (me->acknowledged_)
                if (const auto now = bytesAcknowledged(me->lowest().socket().native_handle())) {
                    moved = *now - std::min(*now, *me->acknowledged_);
                    me->acknowledged_ = now;
                }
            if (moved >= me->wantedInWindow()) {
                me->windowBytes_ = 0;
                return me->awaitReplyWindow();
            }
            me->cutTooSlow_ = true;
            me->lowest().cancel();
        });
    }
    void endReply()
    {
        replying_ = false;
        replyTimer_->cancel();
        if (std::exchange(corked_, false))
            holdPartialSegments(lowest().socket().native_handle(), false);
    }

    void onBody(beast::error_code ec)
    {
        requestBytes_ = parser_->get().body().bytes.size();
        if (ec == http::error::body_limit || (ec && parser_->get().body().overBudget)) {
            // Too large for the route, or past the room left for it: the client is told which.
            const bool tooLarge = ec == http::error::body_limit;
            parser_->get().body().bytes = std::string();
            lease_.release();
            closeAfter_ = true;
            drain_ = drainLimit;
            return send(tooLarge ? errorReply(413, "too_large") : busyReply(1, "bodies"));
        }
        if (ec) {
            lease_.release();
            if (ec == beast::error::timeout && shared_.options.metrics)
                shared_.options.metrics->cutTooSlow();
            // A body that breaks the protocol (a chunk size past 64 bits, a bad chunk) is told so.
            if (isParseError(ec)) {
                closeAfter_ = true;
                return send(errorReply(400, "bad_request"));
            }
            return close();
        }
        closeAfter_ = !parser_->get().keep_alive();
        if (early_)
            return send(std::move(*early_));
        std::string body = std::move(parser_->get().body().bytes);
        if (routed_.bodyDigest)
            *routed_.bodyDigest = parser_->get().body().digest->hexDigest();
        // Storage work leaves the I/O thread; its reply comes back to this connection's thread.
        // The guard counts the request as the I/O context's work while it is on the pool, so the
        // context does not run dry (and end run()) while a reply is still to come. The body's
        // share of the budget goes back once the work (which owns the body) is done.
        net::post(shared_.pool, [me = self().shared_from_this(), work = std::move(routed_.work),
                                 body = std::move(body), lease = std::move(lease_),
                                 guard = net::make_work_guard(lowest().get_executor())]() mutable {
            Reply reply;
            try {
                reply = work(std::move(body));
            } catch (const StoreUnavailable& error) {
                // Nothing was decided: the client asks again later.
                me->shared_.log(std::string("store unavailable: ") + error.what());
                reply = me->busyReply(5, "store");
            } catch (const std::exception& error) {
                me->shared_.log(std::string("error: ") + error.what());
                reply = errorReply(500, "internal");
            }
            lease.release();
            net::post(me->lowest().get_executor(),
                      [me, reply = std::move(reply)]() mutable { me->send(std::move(reply)); });
        });
    }

    void send(Reply reply)
    {
        // A body held in memory while it is written counts against the client's share of reply
        // memory for as long as it is: past it, the client is told to come back.
        std::shared_ptr<const std::string> bytes;
        if (!reply.file) {
            bytes = reply.sharedBody ? std::move(reply.sharedBody) : std::make_shared<const std::string>(std::move(reply.body));
            if (bytes->size() >= countedReplyBytes && !shared_.replies.hold(group_, bytes, replyHold_)) {
                reply = busyReply(1, "replies");
                bytes = std::make_shared<const std::string>(std::move(reply.body));
            }
        }
        response_ = {};
        response_.version(11);
        response_.result(unsigned(reply.status));
        response_.set(http::field::content_type, reply.contentType);
        for (const auto& [name, value] : reply.headers)
            response_.set(name, value);
        response_.body() = {};
        if (reply.file)
            response_.body().file = std::move(reply.file);
        else
            response_.body().bytes = std::move(bytes);
        if (shared_.stopping)
            closeAfter_ = true;
        response_.keep_alive(!closeAfter_);
        response_.prepare_payload();
        status_ = reply.status;
        // The answer to a HEAD is the head a GET would have: its Content-Length, none of its
        // bytes (a client reads whatever follows as its next answer).
        serializer_.emplace(response_);
        serializer_->split(headOnly_);
        written_ = 0;
        beginReply();
        writeSome();
    }
    void writeSome()
    {
        http::async_write_some(self().stream(), *serializer_,
                               [me = self().shared_from_this()](beast::error_code ec, std::size_t written) {
                                   me->written_ += written;
                                   const bool done = me->headOnly_ ? me->serializer_->is_header_done()
                                                                   : me->serializer_->is_done();
                                   // A window that ran out as this write ended found no write
                                   // to cancel: the reply is cut here.
                                   if (!ec && !done && me->cutTooSlow_)
                                       ec = net::error::operation_aborted;
                                   if (!ec && !done) {
                                       me->windowBytes_ += written;
                                       return me->writeSome();
                                   }
                                   me->endReply();
                                   if (ec && me->cutTooSlow_)
                                       ec = beast::error::timeout;
                                   me->serializer_.reset();
                                   me->onWritten(ec, me->written_);
                               });
    }

    // The body's bytes among those written, when the writing failed part way.
    std::uint64_t bodyBytesWritten(std::size_t written) const
    {
        std::ostringstream head;
        head << response_.base();
        const std::uint64_t headBytes = head.str().size();
        return std::min<std::uint64_t>(SharedBody::size(response_.body()), written > headBytes ? written - headBytes : 0);
    }

    void onWritten(beast::error_code ec, std::uint64_t written)
    {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started_);
        // What really left, not what was meant to (a download given up part way), and a reply
        // that did not reach its end said to be cut, and why.
        const std::uint64_t sent = headOnly_ ? 0 : ec ? bodyBytesWritten(std::size_t(written)) : SharedBody::size(response_.body());
        std::string line = (routed_.anonymous ? std::string("-") : client_) + " " + method_ + " " + path_ + " "
                           + std::to_string(status_) + " in=" + std::to_string(requestBytes_) + " out="
                           + std::to_string(sent) + " " + std::to_string(elapsed.count()) + "ms";
        if (ec)
            line += ec == beast::error::timeout ? " cut: too slow" : " cut: " + ec.message();
        shared_.log(line);
        if (ec == beast::error::timeout && shared_.options.metrics)
            shared_.options.metrics->cutTooSlow();
        if (shared_.options.metrics)
            shared_.options.metrics->request(routed_.route.empty() ? "other" : routed_.route, status_, requestBytes_, sent);
        // A body shared with the cache, or a file, is not kept by an idle connection.
        response_.body() = {};
        replyHold_.release();
        finished();
        if (ec)
            return close();
        if (closeAfter_)
            return drain_ > 0 ? drain() : self().shutdown();
        awaitRequest();
    }

    // Reads and drops what is left of a refused body, then closes.
    void drain()
    {
        const std::uint64_t buffered = std::min<std::uint64_t>(buffer_.size(), drain_);
        buffer_.consume(std::size_t(buffered));
        drain_ -= buffered;
        if (drain_ == 0)
            return self().shutdown();
        lowest().expires_after(shared_.options.headerTimeout);
        self().stream().async_read_some(buffer_.prepare(std::size_t(std::min<std::uint64_t>(drain_, 64 * 1024))),
                                        [me = self().shared_from_this()](beast::error_code ec, std::size_t read) {
                                            if (ec)
                                                return me->close();
                                            me->buffer_.commit(read);
                                            me->drain();
                                        });
    }

    // The request is no longer under way (its reply is written, or the connection is gone).
    void finished()
    {
        if (counted_) {
            counted_ = false;
            --shared_.inFlight;
        }
    }

public:
    ~Session() override
    {
        finished();
        markBusy();
    }

private:
    Shared& shared_;
    ConnectionSlot slot_;
    std::uint64_t idleEntry_ = 0;  // in the shared list of idle connections while not 0
    std::optional<net::steady_timer> headTimer_;
    bool readingHead_ = false;
    bool headLate_ = false;  // the head time ran out
    BudgetLease lease_;       // the request body's share
    ReplyMemory::Hold replyHold_;  // the reply body's, while it is written
    std::chrono::milliseconds window_{0};  // of the transfer under way
    std::uint64_t windowBytes_ = 0;        // moved in its current window
    std::uint64_t framingBytes_ = 0;       // of the body being read, past its own bytes
    std::optional<net::steady_timer> replyTimer_;  // the windows of the reply under way
    bool replying_ = false;
    bool cutTooSlow_ = false;               // the reply under way was cancelled for want of progress
    bool corked_ = false;                   // the reply under way is sent in full segments only
    std::optional<std::uint64_t> acknowledged_;  // by the client at the start of the window
    std::uint64_t written_ = 0;            // of the reply under way
    std::string peer_;
    std::string peerGroup_;
    bool peerIsLoopback_ = false;
    std::string client_;
    std::string group_;  // of client_, for the limits of one address
    bool counted_ = false;
    // Read but not yet parsed: a head, a chunk's size and extensions, or a pipelined request.
    // Past the bound (a chunk extension that never ends) the request is refused as malformed.
    beast::flat_buffer buffer_{headerLimit + framingAllowance + 64 * 1024};
    std::optional<http::request_parser<HashedBody>> parser_;
    std::optional<Reply> early_;
    Routed routed_;
    http::response<SharedBody> response_;
    bool headOnly_ = false;  // the request is a HEAD
    std::optional<http::response_serializer<SharedBody>> serializer_;
    std::optional<http::response<http::empty_body>> continue_;
    bool closeAfter_ = false;
    std::uint64_t drain_ = 0;
    int status_ = 0;
    std::string method_;
    std::string path_;
    std::uint64_t requestBytes_ = 0;
    std::chrono::steady_clock::time_point started_;
};

Peer peerOf(const tcp::socket& socket)
{
    beast::error_code ec;
    const auto endpoint = socket.remote_endpoint(ec);
    if (ec)
        return {"?", "?", false};
    const std::string address = endpoint.address().to_string();
    return {address, addressGroup(address), endpoint.address().is_loopback()};
}

class PlainSession final : public Session<PlainSession>, public std::enable_shared_from_this<PlainSession> {
public:
    PlainSession(tcp::socket&& socket, Shared& shared, const Peer& peer) : Session(shared, peer), stream_(std::move(socket)) {}
    beast::tcp_stream& stream() { return stream_; }
    void start()
    {
        net::dispatch(stream_.get_executor(), [me = shared_from_this()] { me->awaitRequest(); });
    }
    void shutdown()
    {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

private:
    beast::tcp_stream stream_;
};

class TlsSession final : public Session<TlsSession>, public std::enable_shared_from_this<TlsSession> {
public:
    TlsSession(tcp::socket&& socket, ssl::context& context, Shared& shared, const Peer& peer,
               std::chrono::milliseconds handshakeTime)
        : Session(shared, peer), stream_(std::move(socket), context), handshakeTime_(handshakeTime)
    {
        // Asio asks OpenSSL to free its record buffers whenever they run empty, so a 4 MiB reply
        // would allocate and free them again for each of its 16 KiB records; they are kept for the
        // connection's life instead (some 35 KiB a connection).
        SSL_clear_mode(stream_.native_handle(), SSL_MODE_RELEASE_BUFFERS);
    }
    beast::ssl_stream<beast::tcp_stream>& stream() { return stream_; }
    void start()
    {
        net::dispatch(stream_.get_executor(), [me = shared_from_this()] {
            beast::get_lowest_layer(me->stream_).expires_after(me->handshakeTime_);
            // Until its first request, a connection that has said nothing is an idle one.
            me->markIdle();
            me->stream_.async_handshake(ssl::stream_base::server, [me](beast::error_code ec) {
                me->markBusy();
                if (ec && ec.category() == net::error::get_ssl_category() && ERR_GET_REASON(ec.value()) == SSL_R_HTTP_REQUEST)
                    return me->answerPlainRequest();
                if (ec)
                    return me->close();
                me->awaitRequest();
            });
        });
    }
    // Plain HTTP on the TLS port: answered in plain HTTP, so the client learns why.
    void answerPlainRequest()
    {
        static const std::string answer = "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\n"
                                          "Content-Length: 23\r\nConnection: close\r\n\r\n{\"error\":\"bad_request\"}";
        auto& socket = beast::get_lowest_layer(stream_);
        socket.expires_after(handshakeTime_);
        net::async_write(socket, net::buffer(answer), [me = shared_from_this()](beast::error_code, std::size_t) {
            me->close();
        });
    }
    void shutdown()
    {
        beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(5));
        stream_.async_shutdown([me = shared_from_this()](beast::error_code) { me->close(); });
    }

private:
    beast::ssl_stream<beast::tcp_stream> stream_;
    std::chrono::milliseconds handshakeTime_;
};

} // namespace

class HttpServer::Impl {
public:
    Impl(ServerOptions options, std::shared_ptr<const Router> router, LogSink log)
        : shared_(std::make_unique<Shared>(std::move(options), std::move(router), std::move(log))),
          contexts_(makeContexts(std::max(1, shared_->options.ioThreads))), acceptor_(std::in_place, *contexts_.front()),
          retry_(std::in_place, *contexts_.front())
    {
        const ServerOptions& o = shared_->options;
        if (shared_->connections.total() < o.connections)
            shared_->log("connections: at most " + std::to_string(shared_->connections.total())
                         + " at once within the file-descriptor limit of " + std::to_string(shared_->descriptors));
        if (o.certificateFile.empty() != o.keyFile.empty())
            throw std::runtime_error("a certificate needs its key, and a key its certificate");
        if (!o.certificateFile.empty()) {
            tls_.emplace(ssl::context::tls_server);
            tls_->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3
                              | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
            SSL_CTX_set_min_proto_version(tls_->native_handle(), TLS1_2_VERSION);
            tls_->use_certificate_chain_file(o.certificateFile);
            tls_->use_private_key_file(o.keyFile, ssl::context::pem);
        }
    }

    ~Impl()
    {
        stopContexts();
        for (auto& thread : threads_)
            if (thread.joinable())
                thread.join();
        // Storage work in flight ends before the connections it answers go away.
        shared_->pool.join();
        // What the stopped contexts still hold (a reply posted back by the pool, a write whose
        // completion was queued when they stopped) is destroyed with them, and each connection
        // it frees touches the shared state: the contexts go first, explicitly, whatever the
        // order of the members.
        retry_.reset();
        acceptor_.reset();
        contexts_.clear();
    }

    unsigned short listen()
    {
        const ServerOptions& o = shared_->options;
        const auto address = net::ip::make_address(o.address);
        if (!tls_ && !address.is_loopback())
            throw std::runtime_error("plain HTTP is served on a loopback address only (behind a reverse proxy); "
                                     "give --cert and --key to listen on " + o.address);
        const tcp::endpoint endpoint(address, o.port);
        acceptor_->open(endpoint.protocol());
        acceptor_->set_option(net::socket_base::reuse_address(true));
        acceptor_->bind(endpoint);
        acceptor_->listen(net::socket_base::max_listen_connections);
        accept();
        return acceptor_->local_endpoint().port();
    }

    void run()
    {
        std::vector<net::executor_work_guard<net::io_context::executor_type>> busy;
        for (auto& context : contexts_)
            busy.push_back(net::make_work_guard(*context));
        for (std::size_t i = 1; i < contexts_.size(); ++i)
            threads_.emplace_back([context = contexts_[i].get()] { context->run(); });
        contexts_.front()->run();
        stopContexts();
        for (auto& thread : threads_)
            thread.join();
        threads_.clear();
    }

    void stop() { stopContexts(); }

    int shutdown(std::chrono::milliseconds grace)
    {
        shared_->stopping = true;
        // The listener closes first, so a proxy in front sends new connections to another node.
        // The handler owns its promise: if the context is too busy to run it within the wait, it
        // still has something to write into when it runs.
        auto closed = std::make_shared<std::promise<void>>();
        auto done = closed->get_future();
        net::post(acceptor_->get_executor(), [this, closed] {
            beast::error_code ignored;
            acceptor_->close(ignored);
            closed->set_value();
        });
        done.wait_for(std::chrono::seconds(5));
        const auto deadline = std::chrono::steady_clock::now() + grace;
        while (shared_->inFlight > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int left = shared_->inFlight;
        stopContexts();
        return left;
    }

private:
    void accept()
    {
        // Connections are dealt to the I/O threads in turn, and each stays on its thread.
        net::io_context& context = *contexts_[nextContext_++ % contexts_.size()];
        acceptor_->async_accept(context, [this](beast::error_code ec, tcp::socket socket) {
            if (isOutOfDescriptors(ec)) {
                // Nothing to accept with: the connection waits in the listen queue. The oldest
                // idle connection makes room, and the next try comes after a pause rather than at
                // once (which would spin on the same error). The kernel says so even with nobody
                // waiting (it takes the descriptor before it looks at the queue): only a client
                // really waiting is told of, and makes room.
                if (connectionWaiting()) {
                    // Once, not at every try: again only if it still happens a minute later.
                    const auto now = std::chrono::steady_clock::now();
                    if (!descriptorsReported_ || now - *descriptorsReported_ > std::chrono::minutes(1)) {
                        shared_->log("connections: cannot accept (" + ec.message() + "; file-descriptor limit "
                                     + std::to_string(shared_->descriptors) + "): new connections wait");
                        descriptorsReported_ = now;
                    }
                    shared_->idle.closeOldest();
                }
                retry_->expires_after(retryPause_);
                retryPause_ = std::min(retryPause_ * 2, std::chrono::milliseconds(1000));
                retry_->async_wait([this](beast::error_code waited) {
                    if (!waited && acceptor_->is_open())
                        accept();
                });
                return;
            }
            if (!ec) {
                retryPause_ = firstRetryPause;
                const Peer peer = peerOf(socket);
                std::string problem;
                // Behind a proxy on this machine, every client comes from the proxy's address.
                const bool exempt = shared_->options.trustProxy && peer.loopback;
                auto outcome = shared_->connections.open(peer.group, exempt, false, problem);
                if (outcome == ConnectionCount::Outcome::full && shared_->idle.closeOldest())
                    outcome = shared_->connections.open(peer.group, exempt, true, problem);
                if (outcome != ConnectionCount::Outcome::opened) {
                    if (!problem.empty())
                        shared_->log(problem);
                    beast::error_code ignored;
                    socket.close(ignored);
                } else {
                    beast::error_code ignored;
                    socket.set_option(tcp::no_delay(true), ignored);
                    if (tls_)
                        std::make_shared<TlsSession>(std::move(socket), *tls_, *shared_, peer, shared_->options.headerTimeout)
                            ->start();
                    else
                        std::make_shared<PlainSession>(std::move(socket), *shared_, peer)->start();
                }
            }
            if (acceptor_->is_open())
                accept();
        });
    }

    bool connectionWaiting()
    {
        ::pollfd listener{acceptor_->native_handle(), POLLIN, 0};
        return ::poll(&listener, 1, 0) == 1 && (listener.revents & POLLIN) != 0;
    }

    static bool isOutOfDescriptors(const beast::error_code& ec)
    {
        return ec == net::error::no_descriptors || ec == beast::error_code(ENFILE, beast::system_category())
            || ec == net::error::no_buffer_space || ec == net::error::no_memory;
    }

    // One I/O context a thread: a connection's handlers never wait for, nor wake, another thread
    // (one shared context would hand each completion to whichever thread is idle, at the cost of
    // a wake-up, and need a strand a connection).
    static std::vector<std::unique_ptr<net::io_context>> makeContexts(int count)
    {
        std::vector<std::unique_ptr<net::io_context>> contexts;
        for (int i = 0; i < count; ++i) {
            contexts.push_back(std::make_unique<net::io_context>(1));
            // A context opens its descriptors (the reactor's) with its first socket: done now, or
            // a connection dealt to it when the process is out of descriptors would throw out of
            // run() and end the node.
            tcp::socket opened(*contexts.back());
        }
        return contexts;
    }
    void stopContexts()
    {
        for (auto& context : contexts_)
            context->stop();
    }

    // Declared in the order they may be reached: a connection reaches the shared state and the
    // TLS context, so both outlive the I/O contexts that hold the connections.
    std::unique_ptr<Shared> shared_;
    std::optional<ssl::context> tls_;
    std::vector<std::unique_ptr<net::io_context>> contexts_;
    std::size_t nextContext_ = 0;
    std::optional<tcp::acceptor> acceptor_;
    static constexpr std::chrono::milliseconds firstRetryPause{50};
    std::optional<net::steady_timer> retry_;  // the next accept, after running out of descriptors
    std::chrono::milliseconds retryPause_ = firstRetryPause;
    std::optional<std::chrono::steady_clock::time_point> descriptorsReported_;
    std::vector<std::thread> threads_;
};

HttpServer::HttpServer(ServerOptions options, std::shared_ptr<const Router> router, LogSink log)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(router), std::move(log)))
{
}

HttpServer::~HttpServer() = default;

unsigned short HttpServer::listen()
{
    return impl_->listen();
}

void HttpServer::run()
{
    impl_->run();
}

void HttpServer::stop()
{
    impl_->stop();
}

int HttpServer::shutdown(std::chrono::milliseconds grace)
{
    return impl_->shutdown(grace);
}

} // namespace kol::relay
