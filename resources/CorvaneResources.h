#pragma once

// Registers corvane-gui's resource collections. They live in a static library,
// so they must be pulled in explicitly by every program and test that reads them.
void initCorvaneResources();
