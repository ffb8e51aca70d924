// Marks the operations the application may call; everything else in the library stays
// hidden (the library is built with -fvisibility=hidden).
#pragma once

#define KRTAVREL_EXPORT __attribute__((visibility("default")))
