#pragma once

// The tokenizer's functions are part of the memory area's header; this name stays for the
// code that includes it directly.
#include "backend/memory/memory.h"
