// The settings record. See run/settings.h; its reset is the configuration
// reader's (run/config.cc), which made the copies and lists it frees.
#include "run/settings.h"

settings_rec settings;
