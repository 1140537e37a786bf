// Every request the page sends, one row each (requests.cpp): how it is
// answered, who answers it, its parameters (a password among them makes it a
// request that carries a secret). The router routes, dispatches and logs by
// these rows alone. A name without a row is queued, offered to the plugin and
// logged by its name alone.
#pragma once

#include <json/value.h>

#include <QString>
#include <QVariantList>
#include <cstddef>
#include <string>
#include <type_traits>

class ApiRouter;

namespace requests {

// A query of the page: answered at once on the calling (GUI) thread, or
// queued for one of the two workers.
enum class Query { now, queued };
// An invocation of the page (never answered): run at once, or queued.
enum class Invocation { now, queued };

// One of the router's own commands, with the dispatcher's signature.
using LocalHandler = int (ApiRouter::*)(QString, QVariantList, Json::Value&, std::string&);

// Who answers: the router itself, or the plugin through the one of its two
// calls that the row names.
enum class Source { router, pluginQuery, pluginCommand };
// What becomes of a plugin query's JSON answer: passed on as it is, or read
// as the drive list, whose drives get their edition's display name and are
// remembered by serial number (for the removal handling).
enum class Reply { asIs, driveList };
// Whether a plugin command may be cut short when the program closes: a stop
// ends a scan or a backup, but an erase (with its format) or a firmware write
// left half done leaves the drive worse than it was.
enum class Cut { allowed, never };

class Handling;
constexpr Handling router(LocalHandler handler);
constexpr Handling pluginQuery(Reply reply = Reply::asIs);
constexpr Handling pluginCommand(Cut cut = Cut::allowed);

// Made by the three functions above alone: the router's own commands have a
// handler, no other has one.
class Handling {
  public:
    Source source;
    LocalHandler local;
    Reply reply;
    Cut cut;

  private:
    constexpr Handling(Source source, LocalHandler local, Reply reply, Cut cut)
        : source(source), local(local), reply(reply), cut(cut) {}
    friend constexpr Handling router(LocalHandler handler);
    friend constexpr Handling pluginQuery(Reply reply);
    friend constexpr Handling pluginCommand(Cut cut);
};

constexpr Handling router(LocalHandler handler) {
    return {Source::router, handler, Reply::asIs, Cut::allowed};
}
constexpr Handling pluginQuery(Reply reply) {
    return {Source::pluginQuery, nullptr, reply, Cut::allowed};
}
constexpr Handling pluginCommand(Cut cut) {
    return {Source::pluginCommand, nullptr, Reply::asIs, cut};
}

// A parameter as its handler reads it.
enum class Kind {
    number,    // an integer, or a text of decimal digits (diskleaf/request_params.h)
    text,      // a text
    flag,      // a boolean, or the number 0 or 1
    jsonList,  // a text holding a JSON array of objects
    password,  // a text that is a drive's password
};
enum class Need { required, optional };
struct Param {
    const char* name = nullptr;
    Kind kind = Kind::text;
    Need need = Need::required;
};
constexpr Param number(const char* name) {
    return {name, Kind::number};
}
constexpr Param text(const char* name) {
    return {name, Kind::text};
}
constexpr Param flag(const char* name) {
    return {name, Kind::flag};
}
constexpr Param jsonList(const char* name) {
    return {name, Kind::jsonList};
}
constexpr Param password(const char* name) {
    return {name, Kind::password};
}
// One the handler goes without.
constexpr Param optional(Param param) {
    param.need = Need::optional;
    return param;
}

// A request's parameters, by position.
class Params {
  public:
    static constexpr size_t kMax = 3;
    template <typename... P>
    constexpr explicit Params(P... params) : items_{params...}, count_(sizeof...(P)) {
        static_assert((std::is_same_v<P, Param> && ...), "parameters are Param");
        static_assert(sizeof...(P) <= kMax, "more parameters than a row holds");
    }
    constexpr const Param* begin() const { return items_; }
    constexpr const Param* end() const { return items_ + count_; }

  private:
    Param items_[kMax];
    size_t count_;
};

// A request that carries a secret is logged by its name alone.
enum class Secret { none, password };

// One row. Every field is required: no row leaves out its parameters, which
// say whether it carries a secret.
struct Request {
    constexpr Request(const char* name, Query query, Invocation invocation, Handling handling,
                      Params params)
        : name(name), query(query), invocation(invocation), handling(handling), params(params) {}

    constexpr Secret secret() const {
        for (const Param& param : params) {
            if (param.kind == Kind::password) return Secret::password;
        }
        return Secret::none;
    }

    const char* name;
    Query query;
    Invocation invocation;
    Handling handling;
    Params params;
};

// A parameter named like a password (in any case) is declared as one, so that
// its row says it carries a secret; the table is checked with this when it
// is compiled.
constexpr bool declaresItsSecret(const Request& request) {
    constexpr const char* secret = "password";
    for (const Param& param : request.params) {
        for (const char* at = param.name; *at; ++at) {
            size_t i = 0;
            while (secret[i] && (at[i] | 0x20) == secret[i]) ++i;
            if (!secret[i] && param.kind != Kind::password) return false;
        }
    }
    return true;
}

// The questions the router asks of a name. Names are compared exactly: a
// misspelt, padded or look-alike name has no row.
bool queryAnsweredNow(const QString& name);
bool invocationRunsNow(const QString& name);
// Null for a name that is not the router's own.
LocalHandler localHandler(const QString& name);
// How a name is put to the plugin. A name the table gives to neither of its
// calls (no row, or the router's own) is offered as a query and then, when
// the plugin holds no such query, as a command: a plugin may hold more than
// the table names.
enum class PluginCall { query, command, queryThenCommand };
PluginCall pluginCall(const QString& name);
bool answersDriveList(const std::string& name);
// False for a command whose row says it may never be cut short.
bool mayBeCutShort(const QString& name);
// False for a name without a row: nothing says what it carries.
bool knownWithoutSecret(const std::string& name);

// Every row, in the table's order.
struct Rows {
    const Request* first;
    const Request* last;
    const Request* begin() const { return first; }
    const Request* end() const { return last; }
};
Rows all();

}  // namespace requests
