#pragma once
// Chief header of Utilon, the stream utilities library: every exported helper
// is reachable from here.
#include "utilon/utilon_api.h"
