// The commands of the asfdemux tool. Each reads its input, writes its report
// to out, writes its error sentence (if any) to standard error, and returns
// the exit status.
#pragma once

#include "demux.h"
#include "input.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace asfdemux
{

struct Options {
    std::string file;
    bool json = false;  // --json: JSON (an indented document for info and extract)
    bool jsonl = false; // --jsonl: JSON, one record per line
    size_t buffer_size = 65536;
    bool from_packet_set = false;
    uint32_t from_packet = 0;
    unsigned stream = 0; // extract: the stream; payloads, objects: only it (0: all)
    std::string output;  // extract: "-" for standard output, "" to name it after the input
    bool force = false;  // extract: overwrite an existing output file
    bool show_protection = false;
    bool header_only = false; // info: no pass over the packets
    bool strict = false;      // stop at the first failed check
    bool raw = false;         // extract: the media objects only
};

int cmd_info(Input &in, const Options &o, FILE *out);
int cmd_payloads(Input &in, const Options &o, FILE *out);
int cmd_objects(Input &in, const Options &o, FILE *out);
// Writes the stream to o.output (out when it is "-"); a summary to out
// otherwise.
int cmd_extract(Input &in, const Options &o, FILE *out);
int cmd_index(Input &in, const Options &o, FILE *out);

// The outcome of a run that went well but went on after failed checks
// (already told): exit 1 without a sentence of its own.
Outcome with_failures(const Demux &demux, Outcome r);
// "asfdemux: FILE: sentence\n" on the real standard error (nothing for an
// empty sentence).
void report_error(const Input &in, const std::string &sentence);
// Flushes out; EXIT_IO with a message when writing failed.
int finish_output(FILE *out, int status);

} // namespace asfdemux
