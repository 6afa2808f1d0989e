# The balancer of compose.yaml: Debian's nginx-light on the same base as the Vormel image, with
# dist/container/balancer.conf (the three hosts behind one port).
ARG BASE=docker.io/library/debian:12-slim
FROM ${BASE}
RUN apt-get update -q && \
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends nginx-light && \
    rm -rf /var/lib/apt/lists/* /var/cache/apt/*.bin && \
    ln -sf /dev/stdout /var/log/nginx/access.log && ln -sf /dev/stderr /var/log/nginx/error.log
COPY dist/container/balancer.conf /etc/nginx/nginx.conf
EXPOSE 8080
STOPSIGNAL SIGQUIT
ENTRYPOINT ["nginx", "-g", "daemon off;"]
