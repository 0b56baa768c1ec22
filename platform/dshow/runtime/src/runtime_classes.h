// The filters this library serves, as entries of its class table.
#pragma once

#include "file_source.h"
#include "null_renderer.h"
#include "sample_writer.h"
#include "test_pattern.h"
#include "wave_parser.h"

// Five entries, one per filter, each pairing a class ID with that filter's CreateInstance; the
// middle field is null in every entry, and the trailing comma lets the list sit inside a larger
// array initializer.
#define RUNTIME_FILTER_CLASSES                                              \
  {&CLSID_PlatformTestPattern, nullptr, TestPattern::CreateInstance},       \
      {&CLSID_PlatformSampleWriter, nullptr, SampleWriter::CreateInstance}, \
      {&CLSID_AsyncReader, nullptr, FileSource::CreateInstance},            \
      {&CLSID_NullRenderer, nullptr, NullRenderer::CreateInstance},         \
      {&CLSID_WAVEParser, nullptr, WaveParser::CreateInstance},
