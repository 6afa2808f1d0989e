# Vormel's container image: vormel-host with Vormel.so and Kandri.so on Debian 12. Containerfile
# is a link to this file (Docker's BuildKit does not follow a Dockerfile that is a link; podman
# and buildah do).
#   podman build --format docker -t vormel .        or: docker build -t vormel .
#   podman run -d -p 8080:8080 -v vormel:/var/lib/vormel vormel
# The build stage compiles the release preset from the source tree; the runtime stage holds the
# program, the two modules, the man page and their libraries, runs as the unprivileged user
# vormel (999:999) and keeps settings and counters in the volume /var/lib/vormel. The first start
# writes vormel.ini there with a random password and prints it once (podman logs). Arguments
# after the image name are further vormel-host options (--metrics, --threads 4...).
# BASE: any Debian 12 image; machines without a registry make one with scripts/container-base.sh.
ARG BASE=docker.io/library/debian:12-slim

FROM ${BASE} AS build
ARG JOBS=2
WORKDIR /src
# The dependencies in a layer of their own, which later changes of the sources reuse.
COPY scripts/install-deps.sh scripts/lib.sh scripts/
RUN scripts/install-deps.sh build && rm -rf /var/lib/apt/lists/*
COPY . .
RUN cmake --preset release -DVORMEL_BUILD_TESTS=OFF -DVORMEL_BUILD_BENCH=OFF >/dev/null && \
    cmake --build --preset release -j "${JOBS}" --target vormel-host Vormel Kandri vormel-man && \
    install -D -m 755 -s build/release/bin/vormel-host /out/usr/bin/vormel-host && \
    install -D -m 644 -s build/release/bin/Vormel.so /out/usr/lib/vormel/Vormel.so && \
    install -D -m 644 -s build/release/bin/Kandri.so /out/usr/lib/vormel/Kandri.so && \
    install -D -m 644 build/release/dist/vormel-host.1.gz \
      /out/usr/share/man/man1/vormel-host.1.gz && \
    install -D -m 755 dist/container/healthcheck /out/usr/lib/vormel/healthcheck && \
    install -D -m 755 dist/container/cluster-init /out/usr/lib/vormel/cluster-init

FROM ${BASE}
# The runtime libraries of the three binaries (giflib, hiredis; the C++ runtime is in the base).
RUN apt-get update -q && \
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
      libgif7 libhiredis0.14 && \
    rm -rf /var/lib/apt/lists/* /var/cache/apt/*.bin && \
    groupadd --system --gid 999 vormel && \
    useradd --system --uid 999 --gid vormel --home-dir /var/lib/vormel --no-create-home \
      --shell /usr/sbin/nologin vormel && \
    install -d -o vormel -g vormel -m 750 /var/lib/vormel
COPY --from=build /out/ /
USER 999:999
WORKDIR /var/lib/vormel
VOLUME /var/lib/vormel
EXPOSE 8080
# 200 while the module is loaded; with a shared store, while its passes reach the store.
HEALTHCHECK --interval=30s --timeout=5s --start-period=10s --retries=3 \
  CMD ["/usr/lib/vormel/healthcheck"]
# vormel-host is process 1: SIGTERM (docker stop, podman stop) runs its final pass and ends it.
STOPSIGNAL SIGTERM
ENTRYPOINT ["/usr/bin/vormel-host", "--listen", "0.0.0.0:8080", "--home", "/var/lib/vormel", \
            "--access-log", "-"]
