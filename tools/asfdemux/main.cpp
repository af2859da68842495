// asfdemux: looks into ASF files (.asf, .wmv, .wma) with the asf_demux
// library: the header, the payloads and media objects of the data, the
// simple index, and any stream as a raw elementary stream.
#include "commands.h"
#include "demux.h"

#include <asf_demux.h>

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <new>
#include <string>
#include <vector>

using namespace asfdemux;

namespace
{

std::string version()
{
    return "asfdemux " + std::to_string(ASF_DEMUX_VERSION_MAJOR) + "." +
           std::to_string(ASF_DEMUX_VERSION_MINOR) + "." + std::to_string(ASF_DEMUX_VERSION_PATCH);
}

// The buffers after the header are at most this large.
constexpr size_t k_max_buffer_size = 256u << 20;

// The add_ helpers bind options to fields of o by reference. CLI11 writes the values during
// parsing, so o must outlive the app's use of it.
void add_file(CLI::App *cmd, Options &o)
{
    cmd->add_option("FILE", o.file,
                    "The ASF file; - (or a pipe, a FIFO, /dev/stdin) reads a stream")
        ->required();
}

// --json and --jsonl for every command: records of the same schema, each on
// one line with --jsonl; --json indents the one document of info.
void add_json(CLI::App *cmd, Options &o, const std::string &what)
{
    cmd->add_flag("--json", o.json, what);
    cmd->add_flag("--jsonl", o.jsonl, "The same JSON records, each on one line");
}

CLI::Option *add_stream(CLI::App *cmd, Options &o, const std::string &what)
{
    // A number outside 1 to 127 fails the parse and ends as a usage error. The option is returned
    // so that a caller can tighten it further, as extract does with required().
    return cmd->add_option("--stream", o.stream, what)->check(CLI::Range(1u, 127u));
}

void add_strict(CLI::App *cmd, Options &o)
{
    cmd->add_flag("--strict", o.strict,
                  "Stop at the first failed check (by default the demuxer goes on at the next "
                  "packet, and every failure is reported)");
}

void add_buffer_size(CLI::App *cmd, Options &o)
{
    // Sizes from 1 byte to 256 MiB are accepted. 0 is refused while parsing, so no command starts
    // with an empty buffer from the command line.
    cmd->add_option("--buffer-size", o.buffer_size,
                    "Size of the buffers fed to the demuxer after the Header Object "
                    "(the output does not depend on it)")
        ->check(CLI::Range(static_cast<size_t>(1), k_max_buffer_size))
        ->default_val(65536);
}

// These words must match the subcommand names registered in main. A command left out here would
// still work in first place, but not after its options.
const char *const k_commands[] = {"info", "payloads", "objects", "index", "extract"};

bool is_command(const std::string &word)
{
    for (const char *c : k_commands)
        if (word == c)
            return true;
    return false;
}

// Options may come before the command ("asfdemux --from-packet 60 payloads
// FILE"): the command is moved to the front, so that they are read as its
// own.
std::vector<std::string> command_first(int argc, char **argv)
{
    // The program name is dropped. {"--from-packet", "60", "payloads", "a.asf"} becomes
    // {"payloads", "--from-packet", "60", "a.asf"}, while a list that already starts with a plain
    // word is returned as it is, even when that word is no command, so that main can name it in
    // its error.
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || (!args[0].empty() && args[0][0] != '-'))
        return args;
    for (size_t i = 1; i < args.size(); i++)
        if (is_command(args[i])) {
            // A copy, because the erase below shifts the later elements down and would leave a
            // reference naming another word. The loop must end after the move, so that just one
            // word is taken to the front.
            std::string command = args[i];
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
            args.insert(args.begin(), command);
            break;
        }
    return args;
}

} // namespace

// Works in four steps: it declares the commands and their options, parses the rearranged arguments
// into one Options, opens the input, and hands both to the command that was chosen. That command's
// return value becomes the exit status. Usage errors end the run before the input is opened.
int main(int argc, char **argv)
{
    CLI::App app{"Looks into ASF files (.asf, .wmv, .wma): the header with its tags, chapters "
                 "and codecs, the payloads and media objects of the data, the simple index, and "
                 "any stream as a file a decoder reads. FILE may be - (standard input) or a pipe."
                 "\n\nA damaged packet is reported on standard error with its file offset, and "
                 "the run goes on at the next packet (--strict stops there).\n\nExit status: 0 "
                 "all went well, 1 the file was rejected, something in it failed a check, or it "
                 "ends before its declared data (everything else that could be read was "
                 "printed), 2 usage error, 3 a file could not be opened, read or written.",
                 "asfdemux"};
    // Exactly one command must be given. Since fallthrough is off, a command does not pass options
    // it does not know back to the app.
    app.require_subcommand(1, 1);
    app.set_version_flag("--version", version());
    app.fallthrough(false);

    // All five commands bind to this one object. Their bindings do not clash, because a run parses
    // a single command and leaves the options of the others untouched.
    Options o;
    CLI::App *info = app.add_subcommand(
        "info", "Everything the header says (file properties, streams, tags, chapters, codecs, "
                "languages, protection, index), and what a pass over the packets measures of "
                "each stream: media objects, bytes, duration, frame rate, bitrate");
    add_file(info, o);
    add_json(info, o, "One JSON document instead of text, indented");
    info->add_flag("--header-only", o.header_only,
                   "Only what the header states: no pass over the packets to measure each "
                   "stream's duration, frame rate and bitrate");
    info->add_flag("--show-protection", o.show_protection,
                   "Also print secret data, key IDs, license URLs and signatures");
    add_strict(info, o);
    add_buffer_size(info, o);

    CLI::App *payloads = app.add_subcommand(
        "payloads", "One line per payload, with its packet, stream, media object, time, size, "
                    "CRC-32 and payload extensions");
    add_file(payloads, o);
    add_json(payloads, o, "One JSON record per payload (and per fault), one per line");
    add_stream(payloads, o, "Only the payloads of this stream (1 to 127)");
    add_buffer_size(payloads, o);
    add_strict(payloads, o);
    // The option is kept so that its count can be read after parsing; the value alone cannot show
    // whether the user gave it.
    CLI::Option *from = payloads->add_option(
        "--from-packet", o.from_packet,
        "Start at this data packet (seeks after the header); past the last packet is a usage "
        "error");

    CLI::App *objects = app.add_subcommand(
        "objects", "Media objects put together from their payloads, with size and CRC-32");
    add_file(objects, o);
    add_json(objects, o, "One JSON record per media object (and per fault), one per line");
    add_stream(objects, o, "Only the media objects of this stream (1 to 127)");
    add_buffer_size(objects, o);
    add_strict(objects, o);

    CLI::App *index =
        app.add_subcommand("index", "The Simple Index Object and the Index Object, read from after "
                                    "the Data Object");
    add_file(index, o);
    add_json(index, o, "One JSON record per index and entry (and per fault), one per line");
    add_buffer_size(index, o);
    add_strict(index, o);

    CLI::App *extract = app.add_subcommand(
        "extract", "Writes the media objects of one stream, in order, in a file a decoder "
                   "reads: audio in WAV (AAC in ADTS, Vorbis in Ogg, MP3 and AC-3 as they "
                   "are), video in AVI (VP8 in IVF; MPEG-4 Part 2, H.264 and HEVC as "
                   "elementary streams with their setup first)");
    add_file(extract, o);
    // For the other commands the stream is an optional filter; here it is mandatory, since one
    // output holds one stream.
    add_stream(extract, o, "Stream number (1 to 127)")->required();
    extract->add_option("-o,--output", o.output,
                        "Output file (- for standard output); by default FILE's name, less its "
                        "extension, with .streamN and the container's extension, in the "
                        "current directory");
    extract->add_flag("-f,--force", o.force, "Overwrite the output file if it exists");
    extract->add_flag("--raw", o.raw,
                      "The media objects only, as they are: no container, no codec setup");
    add_json(extract, o, "A summary of what was written, as one JSON record");
    add_buffer_size(extract, o);
    add_strict(extract, o);

    std::vector<std::string> args = command_first(argc, argv);
    try {
        // CLI11 takes the arguments last first.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::Success &e) {
        // CLI::Success derives from CLI::ParseError, so it has to be caught first; otherwise a
        // request for help would end as a usage error.
        return app.exit(e); // --help, --version
    } catch (const CLI::ParseError &e) {
        // A first argument that is no command: say so before the usage.
        if (!args.empty() && !args[0].empty() && args[0][0] != '-' &&
            app.get_subcommands().empty()) {
            // get_subcommands() lists the commands that were parsed. An empty list together with a
            // first word that is no option means the word was not recognised, for example "inof
            // a.asf".
            std::cerr << "asfdemux: unknown command '" << args[0] << "'\n\n" << app.help();
            return EXIT_USAGE;
        }
        const CLI::App *where = &app;
        // At most one command was parsed, so this picks its help, or keeps the app's own when the
        // parse failed before reaching one.
        for (const CLI::App *sub : app.get_subcommands())
            where = sub;
        std::string help = where->help();
        // A command's usage line names the program too.
        const std::string usage = "Usage: " + where->get_name() + " ";
        // "Usage: info " becomes "Usage: asfdemux info ". The search comes first because replace
        // throws when given the position npos; help worded differently is printed unchanged.
        if (where != &app && help.find(usage) != std::string::npos)
            help.replace(help.find(usage), usage.size(),
                         "Usage: asfdemux " + where->get_name() + " ");
        std::cerr << "asfdemux: " << e.what() << "\n\n" << help;
        return EXIT_USAGE;
    }
    // Tells an explicit --from-packet 0 from an absent option. It can be set only after parsing,
    // when the count is known.
    o.from_packet_set = from->count() > 0;

    FileInput input;
    if (!input.open(o.file)) {
        std::cerr << "asfdemux: " << o.file << ": cannot open: " << input.error() << "\n";
        return EXIT_IO;
    }
    try {
        // The commands run inside the try block so that an exception still ends in a message and
        // an exit status instead of terminating the program. std::bad_alloc derives from
        // std::exception, so its handler must stay ahead of the general one.
        if (info->parsed())
            return cmd_info(input, o, stdout);
        if (payloads->parsed())
            return cmd_payloads(input, o, stdout);
        if (objects->parsed())
            return cmd_objects(input, o, stdout);
        if (index->parsed())
            return cmd_index(input, o, stdout);
        if (extract->parsed())
            return cmd_extract(input, o, stdout);
    } catch (const std::bad_alloc &) {
        write_stderr("asfdemux: " + o.file + ": out of memory\n");
        return EXIT_IO;
    } catch (const std::exception &e) {
        write_stderr("asfdemux: " + o.file + ": " + e.what() + "\n");
        return EXIT_IO;
    }
    // The parser already demands a command, so this is a fallback for a subcommand that was
    // registered above but has no branch here.
    std::cerr << app.help();
    return EXIT_USAGE;
}
