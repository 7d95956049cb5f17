// TEST HOOK: whether a field takes its fast path, the exact integer
// conversion, or falls back to the general conversion; for the tests that
// check that the fast paths carry the bulk of the values. Not used by the
// program.
#pragma once

namespace textio::test_hook {

bool fixed_fast_path(float value, int d);
bool scientific_fast_path(float value, int d);

}  // namespace textio::test_hook
