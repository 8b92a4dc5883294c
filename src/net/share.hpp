#pragma once
// libcurl's global state for the whole process: its one-time initialisation and the one share handle
// through which every transfer shares DNS answers.
#include <curl/curl.h>

namespace launcher::net {

// Initialises libcurl once for the process; every entry into the layer calls it first.
void ensure_curl_initialised();

// The process's share handle (DNS cache only); null when libcurl could not make one, and transfers then
// run without it. Never freed: transfers on any thread may use it until the process ends.
CURLSH* shared_dns();

}  // namespace launcher::net
