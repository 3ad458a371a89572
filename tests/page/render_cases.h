// The status window's shared render cases and error sequences (render_cases.json), built into
// the test programs so that every platform's tests read the same table.
#pragma once

namespace kestrow::testing {

extern const char* const kRenderCases;

}  // namespace kestrow::testing
