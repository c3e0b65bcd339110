#pragma once
// Chief header of Utilon, the stream utilities library: every exported helper
// is reachable from here.
#include "utilon/utilon_api.h"
#include "utilon/stream_headers.h"
#include "utilon/dates.h"
#include "utilon/directories.h"
#include "utilon/guarded_heap.h"
#include "utilon/memory_fill.h"
#include "utilon/bitmap.h"
#include "utilon/picture_convert.h"
#include "utilon/paths.h"
#include "utilon/text_match.h"
#include "utilon/wide_strings.h"
#include "utilon/desktop.h"
#include "utilon/settings.h"
#include "utilon/debug_log.h"
