# The editor's sources and its embedded background picture.
