/*
 * Performs one blocking HTTP request at a time on a reused connection. A call to get or put sets
 * the method and hands over to perform, which resets the per-request state, sends the headers and
 * runs the transfer. During that transfer libcurl calls the static callbacks, and these reach the
 * object through the pointer registered in the constructor. The body, byte count and duration stay
 * readable until the next request overwrites them, so an instance serves one thread at a time.
 */
#pragma once
// The load generator's HTTP client: one libcurl handle kept alive between requests, the answer's
// tag, status and size, and an upload made of a request's own prefix and a shared filler, so that
// hundreds of clients need no buffer of their own.

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

namespace kol::bench {

// One client: one curl handle kept alive between requests, the response body kept only up to a
// small size (listings and write answers), everything counted.
class Http {
public:
    struct Response {
        long status = 0; // 0: no answer (transport failure or timeout)
        std::string etag;
    };

    Http()
    {
        curl_ = curl_easy_init();
        // Keeps libcurl from using signals for its timeouts, since signals are process-wide and
        // unsuited to many threads.
        curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl_, CURLOPT_TIMEOUT, timeoutSeconds_);
        curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, 10L);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Http::onBody);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &Http::onHeader);
        curl_easy_setopt(curl_, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(curl_, CURLOPT_READFUNCTION, &Http::onUpload);
        curl_easy_setopt(curl_, CURLOPT_READDATA, this);
    }
    ~Http() { curl_easy_cleanup(curl_); }
    // The handle stores this object's address for its callbacks, so a copy would share the handle,
    // call back into the wrong object and free it twice.
    Http(const Http&) = delete;
    Http& operator=(const Http&) = delete;

    const std::string& body() const { return body_; }
    long long received() const { return received_; }
    double lastMs() const { return lastMs_; }

    Response get(const std::string& url, const std::string& bearer)
    {
        // Options persist on the handle, so a get after a put must switch upload mode off again.
        curl_easy_setopt(curl_, CURLOPT_UPLOAD, 0L);
        curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
        return perform(url, bearer, nullptr);
    }

    // PUT of `size` bytes: `prefix` then the shared filler.
    Response put(const std::string& url, const std::string& bearer, const std::string* ifMatch, const std::string& prefix,
                 const std::string& filler, size_t size)
    {
        // Only pointers to the caller's strings are kept; that suffices because perform returns
        // after the transfer has ended.
        upload_ = {&prefix, &filler, size, 0};
        curl_easy_setopt(curl_, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl_, CURLOPT_INFILESIZE_LARGE, curl_off_t(size));
        return perform(url, bearer, ifMatch);
    }

private:
    Response perform(const std::string& url, const std::string& bearer, const std::string* ifMatch)
    {
        body_.clear();
        received_ = 0;
        etag_.clear();
        curl_slist* headers = nullptr;
        if (!bearer.empty())
            headers = curl_slist_append(headers, ("Authorization: Bearer " + bearer).c_str());
        if (ifMatch)
            headers = curl_slist_append(headers, ("If-Match: \"" + *ifMatch + "\"").c_str());
        headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
        // A header name with no value removes the header libcurl may add itself, so an upload does
        // not pause for a 100 Continue answer.
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
        const auto start = std::chrono::steady_clock::now();
        const CURLcode code = curl_easy_perform(curl_);
        lastMs_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // libcurl does not copy the list, so it can be freed only once the transfer is over.
        curl_slist_free_all(headers);
        Response response;
        // An HTTP error such as 404 still counts as CURLE_OK here and yields its real status.
        if (code == CURLE_OK)
            curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &response.status);
        response.etag = etag_;
        return response;
    }

    static size_t onBody(char* data, size_t one, size_t count, void* self)
    {
        auto* http = static_cast<Http*>(self);
        const size_t size = one * count;
        http->received_ += static_cast<long long>(size);
        // With 60000 bytes held, a chunk of 16384 adds 5536 and the rest is only counted. The full
        // size is still returned, because a smaller value would make libcurl abort the transfer.
        if (http->body_.size() < 65536)
            http->body_.append(data, std::min(size, 65536 - http->body_.size()));
        return size;
    }

    // Called once per header line. Quotes are stripped because perform adds them again for
    // If-Match: ETag: "abc" is stored as abc.
    static size_t onHeader(char* data, size_t one, size_t count, void* self)
    {
        const size_t size = one * count;
        std::string line(data, size);
        if (line.size() > 5 && strncasecmp(line.c_str(), "etag:", 5) == 0) {
            std::string value = line.substr(5);
            value.erase(std::remove_if(value.begin(), value.end(), [](char c) { return c == '"' || c == ' ' || c == '\r' || c == '\n'; }),
                        value.end());
            static_cast<Http*>(self)->etag_ = value;
        }
        return size;
    }

    // Fills the buffer across the seam between both sources. With a 10-byte prefix, size 100 and
    // room 64, it copies 10 bytes, then 54 of filler; the next call copies 36 from filler position
    // 54, and a later one returns 0, which means the end. The filler must hold at least size minus
    // prefix length bytes.
    static size_t onUpload(char* buffer, size_t one, size_t count, void* self)
    {
        auto& up = static_cast<Http*>(self)->upload_;
        size_t written = 0;
        const size_t room = one * count;
        while (written < room && up.offset < up.size) {
            const bool inPrefix = up.offset < up.prefix->size();
            const char* source = inPrefix ? up.prefix->data() + up.offset : up.filler->data() + (up.offset - up.prefix->size());
            const size_t end = inPrefix ? up.prefix->size() : up.size;
            const size_t take = std::min(room - written, end - up.offset);
            std::memcpy(buffer + written, source, take);
            written += take;
            up.offset += take;
        }
        return written;
    }

    struct Upload {
        const std::string* prefix = nullptr;
        const std::string* filler = nullptr;
        size_t size = 0;
        size_t offset = 0;
    };

    CURL* curl_ = nullptr;
    std::string body_;
    long long received_ = 0;
    std::string etag_;
    Upload upload_;
    double lastMs_ = 0;
    static constexpr long timeoutSeconds_ = 60; // bounds every request: no client waits forever
};

} // namespace kol::bench
