#pragma once
// The program's HTTPS and network-state code lives in a module of its own beside the program
// (kolvenmark-network.so): Qt Network, and the Kerberos and proxy libraries it brings, are mapped
// at the first exchange instead of before the first line of main at every start. Each client
// (relay, maker service, downloads, S3) keeps its own interface and makes its half in the module
// at its first use, from its options.

#include "platform/Error.h"
#include "platform/ProgramModule.h"

#include <memory>
#include <mutex>
#include <utility>

namespace kol::NetworkModule {

inline constexpr char file[] = "kolvenmark-network.so";

// The module's part given by `entry`, opened at the first call; throws Error, in French, when the
// module cannot be opened.
template <typename Part>
const Part& require(const char* entry)
{
    QString failure;
    if (const Part* part = ProgramModule::openAs<Part>(file, entry, &failure))
        return *part;
    throw Error(QStringLiteral("Les échanges réseau sont impossibles : %1").arg(failure));
}

// A client's half in the module, made by its factory (`make(options)`) at the first use. For a
// half that can be invalidated, an invalidation before then is kept: the half is made invalidated.
template <typename Factory, typename Backend, typename Options>
class Lazy {
public:
    Lazy(const char* entry, Options options) : entry_(entry), options_(std::move(options)) {}

    Backend& get()
    {
        std::lock_guard guard(lock_);
        if (!backend_) {
            backend_ = require<Factory>(entry_).make(options_);
            if constexpr (requires(Backend& made) { made.invalidate(); })
                if (invalidated_)
                    backend_->invalidate();
        }
        return *backend_;
    }

    void invalidate()
    {
        Backend* made = nullptr;
        {
            std::lock_guard guard(lock_);
            invalidated_ = true;
            made = backend_.get();
        }
        if (made)
            made->invalidate();
    }

    const Options& options() const { return options_; }

private:
    const char* entry_;
    const Options options_;
    std::mutex lock_;
    std::unique_ptr<Backend> backend_;
    bool invalidated_ = false;
};

} // namespace kol::NetworkModule
