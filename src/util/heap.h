// How the process's heap hands memory back: large buffers go back to the system when freed, so
// that the memory of one large picture is not held on after smaller ones follow it.
#pragma once

namespace outcrop {

// Called once at start-up, before the first picture is read.
void GiveLargeBuffersBack();

}  // namespace outcrop
