# Sourced by the scripts that fetch Debian source packages. write_deb_src_list FILE writes the
# deb-src stanzas of the Debian entries this machine installs from (deb822 and one-line forms) to
# FILE; the system's apt configuration is not touched.
write_deb_src_list() {
  local out=$1 f
  {
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      awk 'BEGIN { RS = ""; ORS = "\n\n" }
           /(^|\n)Types:[^\n]*deb([ \t\n]|$)/ && /(^|\n)URIs:[^\n]*debian/ {
             sub(/(^|\n)Types:[^\n]*/, "Types: deb-src"); print }' "$f"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$f" ] || continue
      awk '$1 == "deb" && /debian/ { $1 = "deb-src"; print }' "$f"
    done
  } >"$out.new"
  mv "$out.new" "$out"
}
