// The test program replaces the global operator new to count allocations, so
// that a test can show a piece of code allocates nothing.
#pragma once

long allocation_count();
