#!/usr/bin/env bash
# Makes the base image localhost/debian:12 in podman's store, for machines that reach no image
# registry: a minimal Debian 12 from debootstrap, from the Debian mirror this machine's own apt
# sources name (so apt-get inside the image reaches the same mirror). Does nothing when the image
# is already there. Usage: scripts/container-base.sh [IMAGE]   (default localhost/debian:12)
# Needs root, debootstrap and podman. Podman settings come from CONTAINERS_CONF, as the caller
# sets them.
set -euo pipefail
image="${1:-localhost/debian:12}"

if podman image exists "$image"; then
  echo "container-base.sh: $image is there"
  exit 0
fi

# The first URI whose suites include bookworm itself (not bookworm-security): deb822 stanzas in
# sources.list.d, then one-line entries in sources.list and sources.list.d/*.list.
mirror_uri() {
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk '/^[ \t]*$/ { if (uri != "" && suite) exit; uri = ""; suite = 0; next }
         /^URIs:/ { uri = $2 }
         /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == "bookworm") suite = 1 }
         END { if (uri != "" && suite) print uri }' "$file"
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    sed -E 's/\[[^]]*\]//' "$file" | awk '$1 == "deb" && $3 == "bookworm" { print $2 }'
  done
}
uri=$(mirror_uri | head -n 1)
if [ -z "$uri" ]; then
  echo "container-base.sh: no bookworm mirror in /etc/apt/sources.list*" >&2
  exit 1
fi

root=$(mktemp -d /var/tmp/vormel-debian-XXXXXX)
trap 'rm -rf "$root"' EXIT
echo "container-base.sh: debootstrap bookworm from $uri"
debootstrap --variant=minbase bookworm "$root" "$uri" >"$root.log" 2>&1 ||
  { tail -n 30 "$root.log" >&2; rm -f "$root.log"; exit 1; }
rm -f "$root.log"
# As in Debian's slim images: no package cache or lists, and no documentation, manuals or
# translations, now or from packages installed later (the copyright files stay).
rm -rf "$root"/var/cache/apt/archives/*.deb "$root"/var/lib/apt/lists/*
cat >"$root/etc/dpkg/dpkg.cfg.d/slim" <<'EOF'
path-exclude /usr/share/doc/*
path-include /usr/share/doc/*/copyright
path-exclude /usr/share/man/*
path-exclude /usr/share/info/*
path-exclude /usr/share/lintian/*
path-exclude /usr/share/locale/*
path-include /usr/share/locale/locale.alias
EOF
find "$root/usr/share/doc" -mindepth 1 -not -name copyright -not -type d -delete
find "$root/usr/share/locale" -mindepth 1 -maxdepth 1 -not -name locale.alias -exec rm -rf {} +
rm -rf "$root"/usr/share/man/* "$root"/usr/share/info/* "$root"/usr/share/lintian/*
tar -C "$root" -c . | podman import -q - "$image" >/dev/null
echo "container-base.sh: imported $image"
