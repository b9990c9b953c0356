#pragma once
// A shared library opened by the program when it first needs it rather than by the loader at
// every start: each library linked in the usual way is mapped, relocated and initialised before
// the first line of main, used or not (libcurl and the libraries it brings cost 5 ms a start).
// Opened once, kept for the life of the process; each function is looked up by its name into a
// slot of the caller's table.
//
//     LoadedLibrary library("libcurl.so.4");
//     library.find(table.easy_init, "curl_easy_init");
//     if (!library.complete()) … library.failure() …

#include <QString>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace kol {

class LoadedLibrary {
public:
    // `name`: a file name the dynamic loader searches for (a soname), or a path.
    explicit LoadedLibrary(const char* name);

    // Fills `slot` with the function `symbol` of the library (found in the libraries it needs
    // too); null when the library did not open or has no such function.
    template <typename Function>
    void find(Function*& slot, const char* symbol)
    {
        static_assert(std::is_function_v<Function>);
        slot = reinterpret_cast<Function*>(address(symbol));
    }

    bool opened() const { return handle_ != nullptr; }
    // Opened, and every function asked for found.
    bool complete() const { return handle_ && missing_.isEmpty(); }
    // Why not complete: the loader's message, or the first function missing. Empty when complete.
    QString failure() const;

private:
    void* address(const char* symbol);

    void* handle_ = nullptr;
    QString error_;
    QString missing_;
};

// A table of C functions listed once by an X-macro of their names (LIST), each slot named as the
// function:
//     struct Table { LIST(KOL_LIBRARY_SLOT) };
//     openOnce<Table>("lib….so.N", [](LoadedLibrary& library, Table& table) { LIST(KOL_LIBRARY_FIND) });
#define KOL_LIBRARY_SLOT(function) decltype(&::function) function = nullptr;
#define KOL_LIBRARY_FIND(function) library.find(table.function, #function);

// The table of functions `Functions` from the library `name`, filled by `fill` the first time it is
// asked for and kept for the life of the process. Null when the library or one of the functions is
// missing; `failure`, when given, then says why.
template <typename Functions>
const Functions* openOnce(const char* name, void (*fill)(LoadedLibrary&, Functions&), QString* failure = nullptr)
{
    static QString reason;
    static const std::optional<Functions> table = [&]() -> std::optional<Functions> {
        LoadedLibrary library(name);
        Functions functions;
        fill(library, functions);
        if (!library.complete()) {
            reason = QStringLiteral("%1 : %2").arg(QLatin1String(name), library.failure());
            return std::nullopt;
        }
        return functions;
    }();
    if (failure)
        *failure = reason;
    return table ? &*table : nullptr;
}

// The table `open` (the caller's openOnce) gives, for the work that has no result without it (a
// digest, a signature): throws std::runtime_error saying which library or function is missing.
template <typename Functions>
const Functions& requireOpened(const Functions* (*open)(QString* failure))
{
    // The reason is fetched only on failure: digests ask for the table once per item.
    if (const Functions* functions = open(nullptr))
        return *functions;
    QString failure;
    open(&failure);
    throw std::runtime_error(failure.toStdString());
}

} // namespace kol
