# shellcheck shell=bash
# Pieces the scripts and shell tests share; source it (`. "$root/scripts/lib.sh"`), it runs
# nothing by itself.

# install_packages PACKAGE...: installs those of the Debian packages that are not installed yet
# (as root, or through sudo), non-interactive; apt is not touched when all are there. A package
# of the i386 architecture (wine32:i386) adds that architecture first.
install_packages() {
  local missing=() pkg sudo=""
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$pkg")
  done
  ((${#missing[@]})) || return 0
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  if [[ " ${missing[*]} " == *":i386 "* ]] &&
     ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -q \
    --no-install-recommends "${missing[@]}"
}

# free_port: a TCP port on 127.0.0.1 that nothing listens on right now.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# scratch_nginx_conf DIR ACCESS_LOG: writes DIR/nginx.conf, an nginx configuration that keeps
# its pid, logs and temporary files under DIR (run it as nginx -p DIR -c DIR/nginx.conf);
# ACCESS_LOG is "off" or a file. The lines of its http block come on standard input.
scratch_nginx_conf() {
  local dir="$1" access="$2"
  mkdir -p "$dir/logs"
  {
    cat <<CONF
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/logs/error.log;
events { worker_connections 1024; }
http {
  access_log $access;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
CONF
    cat
    echo "}"
  } >"$dir/nginx.conf"
}
