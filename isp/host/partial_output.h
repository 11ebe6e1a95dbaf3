// An output file or folder written under a temporary name beside its final
// name and renamed to it only when it is whole and on disk, so that a run
// killed at any point, or a power loss after it, leaves nothing under the
// final name, or the complete output.
#pragma once

#include <string>

struct partial_output {
    std::string path;       // the final name (a folder's without a final "/")
    std::string temporary;  // "<folder>/.isp-partial-XXXXXX", made by this run
    int fd = -1;            // the open file; -1 for a folder
    int folder_fd = -1;     // the open folder of both names
    // A folder output that can't be renamed into place (an existing mount
    // point): written in a temporary folder inside it, whose files are then
    // renamed into it one by one.
    bool in_place = false;
};

// Makes the temporary file (removed when the run ends before it is
// finished); when it can't be made the run ends with the failure point.
partial_output create_partial_output(const char *path, int failure_point);

// Makes the temporary folder, and the folders above it that are missing;
// when it can't be made the run ends with "Error: Can't create folder".
partial_output create_partial_folder(const char *path);

// Gives the output its final mode, writes it to disk (each file and folder
// of a folder output), gives it its final name and writes that folder to
// disk too.  What had the name is replaced only now, so that the name holds
// the whole earlier output or the whole new one at every instant, whatever
// stops the run: a file by the rename itself; a folder (or, for a folder
// output, whatever is there) is swapped with the output in one step where
// the file system can, else moved aside and put back by a run that ends
// before the output is in its place; then the old one is removed.  A
// failure ends the run with a message and, but for a failed sync of the
// folder after the rename, leaves the old one.  An output
// folder that can't be replaced whole (in_place) gets the output's files one
// rename at a time: a run stopped meanwhile leaves some new, some old.
void finish_partial_output(partial_output *output);

// The name a message gives `path`: below an unfinished folder output, its
// path under the output's final name, so that messages name what the user
// asked for.
std::string name_for_messages(const std::string &path);

// Closes an output; a failure (for example of a delayed write) ends the run
// with a message that names the output as name_for_messages does.
void close_output(int fd, const char *path);
