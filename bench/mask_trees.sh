# The ordinary trees of this machine that the masking's measures read
# (sourced by codex_masking_ordinary.sh and masking_diff.sh, not run):
#
#   mask_tree_list NAME     # the files of tree NAME, one a line, sorted
#
# python: the system's Python library (without its installed packages);
# packages: the installed Python packages; node: the interface's
# node_modules (sources, JSON and Markdown); doc: /usr/share/doc; etc: /etc;
# completions: bash completions; man: manual pages of sections 5, 7 and 8
# and every tenth of section 1 (English), rendered as text once into
# ${XDG_CACHE_HOME:-~/.cache}/quarn-masking/man (rendering all of them takes
# an hour), each as its page's name and ".man" ("passwd.5.man"). Files of more than
# 512 KiB are left out; the measures read the
# first 128 KiB of each as the preview does.
# `root` must name the checkout.
mask_tree_names="python packages node doc etc completions man"

mask_tree_man_dir() {
  echo "${XDG_CACHE_HOME:-$HOME/.cache}/quarn-masking/man"
}

# Renders the chosen manual pages as text into the cache, once.
mask_tree_render_man() {
  local out stamp
  out="$(mask_tree_man_dir)"
  stamp="$out/.rendered"
  [ -f "$stamp" ] && return 0
  mkdir -p "$out"
  {
    find /usr/share/man/man5 /usr/share/man/man7 /usr/share/man/man8 -type f 2>/dev/null
    find /usr/share/man/man1 -type f 2>/dev/null | LC_ALL=C sort | awk 'NR % 10 == 1'
  } | LC_ALL=C sort | OUT="$out" xargs -r -P 4 -n 20 sh -c '
    for page in "$@"; do
      name="$(basename "$page")"
      zcat -f "$page" 2>/dev/null | MANWIDTH=100 groff -man -Tutf8 -P-cbou -rLL=100n 2>/dev/null \
        >"$OUT/${name%.gz}.man" || rm -f "$OUT/${name%.gz}.man"
    done' sh
  touch "$stamp"
}

mask_tree_list() {
  local py
  case "$1" in
    python)
      py="$(python3 -c 'import sysconfig; print(sysconfig.get_paths()["stdlib"])' 2>/dev/null || echo /usr/lib/python3)"
      [ -d /usr/lib/python3.11 ] && py=/usr/lib/python3.11
      find "$py" -name '*.py' -type f -not -path '*/site-packages/*' -not -path '*/dist-packages/*' ;;
    packages) find /usr/lib/python3/dist-packages -name '*.py' -type f 2>/dev/null ;;
    node) find "$root/ui/node_modules" -type f \( -name '*.js' -o -name '*.mjs' -o -name '*.cjs' -o -name '*.ts' \
            -o -name '*.json' -o -name '*.md' \) -size -512k 2>/dev/null ;;
    doc) find /usr/share/doc -type f -not -name '*.gz' -not -name '*.xz' -not -name '*.bz2' -size -512k 2>/dev/null ;;
    etc) find /etc -type f -readable -size -512k 2>/dev/null ;;
    completions) find /usr/share/bash-completion/completions /etc/bash_completion.d -type f -size -512k 2>/dev/null ;;
    man) mask_tree_render_man && find "$(mask_tree_man_dir)" -name '*.man' -type f -size -512k ;;
    *) echo "unknown tree $1" >&2; return 1 ;;
  esac | LC_ALL=C sort
}
