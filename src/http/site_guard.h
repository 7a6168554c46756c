// Refuses requests that a page of another web site could have made the user's browser send: a
// Host that is not one of the service's own names (DNS rebinding) or a foreign Origin or
// cross-site fetch (forms and scripts posting to the service behind the user's back).
#pragma once

#include <string>
#include <vector>

#include "http/message.h"

namespace outcrop {

// The names the service is reached by, e.g. "localhost", "127.0.0.1", "[::1]"; each counts with
// or without the port the request came in on. The page's own origins are "http://" + name +
// ":" + port.
struct OwnSite {
  std::vector<std::string> hosts;
};

// Why req must be refused, or "" when it may be served. A request without Origin (a script, or
// the page's own GET) is judged by its Host alone; HTTP/1.0 may leave Host out, as no browser
// does.
std::string SiteRefusal(const OwnSite& site, const Request& req);

}  // namespace outcrop
