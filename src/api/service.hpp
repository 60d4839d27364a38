#pragma once
// The service's front door: where it listens, its routes, and how every handler answers.
#include <string>
#include <string_view>

#include "api/http.hpp"
#include "api/router.hpp"

namespace api {

inline constexpr std::string_view kVersion = "1.2.0";

// Written once by parseOptions before the service starts; only read afterwards.
extern std::string ip;
extern std::string port;

// The one way every handler answers: fixed headers, the status, then the bytes unchanged.
void ResponseWithJSON(ResponseWriter& w, std::string_view json, int code);

void zelkaPing(ResponseWriter& w, Request& r);

Router makeRouter();

// Logs the start record, binds ip:port and serves; returns only when serving has failed, after
// the "Not started" record.
void runService();

}  // namespace api
