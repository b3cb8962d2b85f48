# bash completion for quarnel-format

_quarnel_format() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  if [ "$prev" = --system ]; then
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    compopt -o filenames 2>/dev/null
    return
  fi
  if [ "$prev" = --label ]; then
    COMPREPLY=()
    return
  fi
  if [ "$prev" = --codepage ]; then
    mapfile -t COMPREPLY < <(compgen -W '437 850' -- "$cur")
    return
  fi
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '--force --dos3 --label --system --codepage --help --version' -- "$cur")
    return
  fi
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  compopt -o filenames 2>/dev/null
}
complete -F _quarnel_format quarnel-format
