// Parsing of a reporting DSN and the ingestion endpoint and auth header
// derived from it.
#pragma once

#include <string>

namespace SentryHalyx {

// scheme://public_key[:secret_key]@host[:port][/path_prefix]/project_id
struct Dsn {
    std::string raw;         // the DSN as given
    std::string scheme;      // "http" or "https"
    std::string publicKey;
    std::string secretKey;   // legacy, usually empty
    std::string host;        // IPv6 literals keep their brackets
    int port = 0;            // 0 when the DSN names none
    std::string pathPrefix;  // "" or "/a/b" (no trailing slash)
    std::string projectId;
};

// False (and `out` untouched) for anything malformed. Never throws.
bool ParseDsn(const std::string& text, Dsn& out);

// <scheme>://<host>[:port]<path prefix>/api/<project id>/envelope/
std::string EnvelopeUrl(const Dsn& dsn);

// The value of the X-Sentry-Auth header.
std::string AuthHeader(const Dsn& dsn, const std::string& clientName);

}  // namespace SentryHalyx
