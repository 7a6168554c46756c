#include "http/middleware.h"

#include <exception>

namespace outcrop {

void RequestLogger(Context& c) { c.Next(); }

void Recovery(Context& c) {
  try {
    c.Next();
  } catch (...) {
    c.res.status = 500;
    c.res.body.clear();
    c.res.headers.clear();
    c.res.written = true;
  }
}

}  // namespace outcrop
