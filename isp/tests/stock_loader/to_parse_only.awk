# Turns a boot-loader script into one that a generic loader can run to the
# end: every command that the generic loader lacks, or that would touch
# media or memory, becomes an echo of the same words, so that the loader's
# parser still walks every line, branch, quote and variable of the script.
# Kept as they are: shell words (if/elif/else/then/fi, loops), comments,
# blank lines, and echo, setenv, setexpr, test and printenv.
#
# A line is cut into commands at ';', '&&' and '||' outside quotes; each
# command is looked at on its own, so "mmc dev 0 && mmc rescan" becomes
# "echo mmc dev 0 && echo mmc rescan".
#
# Usage: awk -v marker=TEXT -f to_parse_only.awk SCRIPT
#   appends "echo TEXT" as the last line.

function is_kept(word) {
	return word ~ /^(echo|setenv|setexpr|test|printenv)$/
}

# One command (leading blanks included): kept, or made an echo.
function command_text(cmd,    lead, body, word, rest) {
	match(cmd, /^[ \t]*/)
	lead = substr(cmd, 1, RLENGTH)
	body = substr(cmd, RLENGTH + 1)
	if (body == "" || body ~ /^#/)
		return cmd
	word = body
	sub(/[ \t].*$/, "", word)
	rest = substr(body, length(word) + 1)
	if (word ~ /^(if|elif|while|until|then|else|do)$/)
		return lead word (rest ~ /^[ \t]*$/ ? rest : command_text(rest))
	if (word ~ /^(fi|done)$/ || is_kept(word))
		return cmd
	return lead "echo " body
}

{
	line = $0
	out = ""
	start = 1
	quote = ""
	for (i = 1; i <= length(line); i++) {
		c = substr(line, i, 1)
		if (quote != "") {
			if (c == quote)
				quote = ""
			continue
		}
		if (c == "\"" || c == "'") {
			quote = c
			continue
		}
		if (c == "\\") {
			i++
			continue
		}
		sep = ""
		if (c == ";")
			sep = ";"
		else if ((c == "&" || c == "|") && substr(line, i + 1, 1) == c)
			sep = c c
		if (sep != "") {
			out = out command_text(substr(line, start, i - start)) sep
			i += length(sep) - 1
			start = i + 1
		}
	}
	print out command_text(substr(line, start))
}

END {
	print "echo " marker
}
