# The layer check's own test: one include (libs/kestrow-rules/src) and one link reach up; the other
# include and link point down.
set(KESTROW_LAYERS "kestrow-utils;kestrow-rules;kestrow-core;kestrow-platform")
set(KESTROW_LAYER_LINKS "kestrow-core>kestrow-core>kestrow-platform;kestrow-platform>kestrow-platform-tests>kestrow-core")
