// An output file written under a temporary name in its own folder and
// renamed to its final name only when it is whole, so that a run killed at
// any point leaves no file under the final name, or the complete one.
#pragma once

#include <string>

struct partial_output {
    std::string path;       // the final name
    std::string temporary;  // "<folder>/.isp-<pid>.partial"
    int fd = -1;
};

// Makes the temporary file (removed when the run ends before it is
// finished); when it can't be made the run ends with the failure point.
partial_output create_partial_output(const char *path, int failure_point);

// Closes the file and gives it its final name, replacing what had it; a
// failure ends the run with a message.
void finish_partial_output(partial_output *output);

// Files that the run removes when it ends before they are finished (by exit
// or by a stopping signal), with its folder of temporary files.
void remove_when_the_run_ends(const std::string &path);
void keep_when_the_run_ends(const std::string &path);
