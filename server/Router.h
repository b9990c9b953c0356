#pragma once
// From a request's head to what the server does with it. Each service of the program (the relay
// boxes today) is an Endpoint owning one path prefix; the router picks the endpoint and the
// endpoint decides, from the head alone, whether the request is refused at once (bad id, wrong
// method, missing token), how large a body it accepts, and the work to run on a worker thread
// once the body is in. Nothing here blocks or touches storage, so the I/O threads can call it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

namespace kol::relay {

struct RequestHead {
    std::string method;                       // as sent ("GET", "PUT", …)
    std::string target;                       // origin form: path, optionally "?query"
    std::string authorization;                // empty when the header is absent
    std::optional<std::string> ifMatch;
    std::optional<std::string> ifNoneMatch;
    std::optional<std::uint64_t> contentLength;
    // The group of the client's address its per-address limits count it in (addressGroup), set by
    // the server; never logged by an endpoint.
    std::string client;
};

// A file sent as a reply's body, read a piece at a time as the connection takes it: never held
// whole in memory, however large and however many download it.
struct ReplyFile {
    ReplyFile(int descriptor, std::uint64_t size, std::shared_ptr<void> hold = {})
        : descriptor(descriptor), size(size), hold(std::move(hold)) {}
    ~ReplyFile()
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }
    ReplyFile(const ReplyFile&) = delete;
    ReplyFile& operator=(const ReplyFile&) = delete;

    int descriptor;       // open for reading; closed with this
    std::uint64_t size;   // the bytes sent, from the start of the file
    std::shared_ptr<void> hold;  // kept until the sending ends (a place among the downloads at once)
};

struct Reply {
    int status = 200;
    std::string body;
    // When set, sent instead of `body`: bytes shared with others (a cache), never copied.
    std::shared_ptr<const std::string> sharedBody;
    // When set, sent instead of either.
    std::shared_ptr<const ReplyFile> file;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
};

// {"error": "<code>"} with the given status.
Reply errorReply(int status, std::string_view code);
// The same refusal with a plain JSON object body.
Reply jsonReply(int status, std::string body);

struct Routed {
    std::optional<Reply> refusal;   // answered at once; the body, when any, is never kept
    std::uint64_t bodyLimit = 0;    // largest body accepted (checked on the declared length, then on reading)
    std::function<Reply(std::string body)> work;  // set when `refusal` is not
    // When set, the server puts the body's lower-case hex SHA-256 here before `work` runs: taken
    // as the body arrives, while its bytes are fresh in the processor's cache.
    std::shared_ptr<std::string> bodyDigest;
    bool anonymous = false;         // logged without the client's address (install reports)
    std::string route;              // the endpoint's prefix, or "other": the label of the node's figures
};

// A request answered at once, from its head alone.
Routed refusedWith(Reply reply);

class Endpoint {
public:
    virtual ~Endpoint() = default;
    // `rest` is what follows the endpoint's prefix in the path: empty, or starting with "/".
    virtual Routed route(const RequestHead& head, std::string_view rest) const = 0;
};

class Router {
public:
    // Requests whose path is `prefix` or starts with `prefix` followed by "/" go to `endpoint`.
    void add(std::string prefix, std::shared_ptr<const Endpoint> endpoint);
    Routed route(const RequestHead& head) const;

    // The path of a target (query dropped), for routing and for the log.
    static std::string_view pathOf(std::string_view target);

private:
    std::vector<std::pair<std::string, std::shared_ptr<const Endpoint>>> endpoints_;
};

} // namespace kol::relay
